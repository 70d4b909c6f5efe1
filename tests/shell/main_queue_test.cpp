/*
 * Checks the queue that carries work to the main loop and the command router that posts to it.
 * Tasks run in arrival order when the queue is drained, a nested drain leaves waiting tasks for
 * the outer one, and the first exit request drops what is queued and fixes the exit status. The
 * router tests share a fixture in which a known command waits on the queue, so its reply comes
 * with a drain or, at exit, as an error.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "shell/command_table.h"
#include "shell/frontend.h"
#include "shell/main_queue.h"
#include "session/context.h"
#include "support/headless_app.h"
#include "support/temp_dir.h"

namespace zentrova::shell {
namespace {

TEST(MainQueue, RunsTasksInArrivalOrderAndHoldsArrivalsDuringANestedLoop) {
  MainQueue queue;
  std::vector<std::string> log;
  queue.post([&] {
    log.push_back("save-as starts");
    // A dialog's nested loop drains again: the open request that arrived meanwhile must wait.
    queue.post([&] { log.push_back("second launch opens"); });
    // This inner drain runs nothing, although the menu item and the second launch are both queued
    // by now. The outer drain takes them afterwards in arrival order, the menu item first.
    queue.drain();
    log.push_back("save-as ends");
  });
  queue.post([&] { log.push_back("menu item"); });
  queue.drain();
  EXPECT_EQ(log, (std::vector<std::string>{"save-as starts", "save-as ends", "menu item", "second launch opens"}));
  EXPECT_EQ(queue.pending(), 0u);
}

TEST(MainQueue, ExitDropsWhatIsQueuedAndRefusesLaterPosts) {
  MainQueue queue;
  int ran = 0;
  queue.post([&] {
    ++ran;
    queue.request_exit(0);
  });
  queue.post([&] { ++ran; });
  std::thread poster([&] { queue.post([&] { ++ran; }); });
  // Joining before the loop starts makes sure the third task is already queued, so it is dropped
  // at exit and not refused on arrival.
  poster.join();
  EXPECT_EQ(queue.run_until_exit(), 0);
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(queue.post([&] { ++ran; }));
  queue.request_exit(3);
  EXPECT_EQ(queue.exit_status(), 0) << "the first request counts";
}

TEST(MainQueue, WakesTheLoopFromAnotherThread) {
  MainQueue queue;
  std::thread worker([&] {
    std::promise<void> done;
    auto fut = done.get_future();
    queue.post([&] { done.set_value(); });
    // The wait must come before the exit request: a request that overtook the task would drop it,
    // and the promise would never be set.
    fut.wait();
    queue.request_exit(7);
  });
  EXPECT_EQ(queue.run_until_exit(), 7);
  worker.join();
}

TEST(MainQueue, WakesItsLoopForEveryAcceptedPostAndForTheExitRequest) {
  std::atomic<int> wakes = 0;
  MainQueue queue([&] { ++wakes; });
  ASSERT_TRUE(queue.post([] {}));
  EXPECT_EQ(wakes, 1);
  // A loop asleep until its wake-up learns of an exit requested from another thread.
  std::thread requester([&] { queue.request_exit(4); });
  requester.join();
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(queue.exit_status(), 4);
  EXPECT_FALSE(queue.post([] {}));
  EXPECT_EQ(wakes, 2) << "a refused post wakes nothing";
}

class Router : public ::testing::Test {
 protected:
  Router() : app(tmp.path()) { register_commands(dispatcher); }
  // Members are built in declaration order: app takes its folder from tmp, and router is handed
  // app, dispatcher and queue, so those come first.
  zentrova::testing::TempDir tmp;
  zentrova::testing::HeadlessApp<session::Context> app;
  Dispatcher dispatcher;
  MainQueue queue;
  CommandRouter router{app, dispatcher, queue};
};

TEST_F(Router, SyncCommandsRunOnTheQueueUnknownOnesAnswerAtOnce) {
  std::vector<Reply> replies;
  router.route("cancel_fetch_quotes", CommandArgs::json(nlohmann::json::object()), [&](Reply r) { replies.push_back(r); });
  // Command names are case-sensitive, so the capital C makes this one unknown.
  router.route("Cancel_fetch_quotes", CommandArgs::json(nlohmann::json::object()), [&](Reply r) { replies.push_back(r); });
  ASSERT_EQ(replies.size(), 1u) << "the known command waits for the main loop";
  EXPECT_EQ(replies[0].error(), "Command Cancel_fetch_quotes not found");
  queue.drain();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1].value(), "false");
}

TEST_F(Router, ACallDroppedAtExitIsStillAnswered) {
  std::promise<Reply> reply;
  auto fut = reply.get_future();
  router.route("get_settings", CommandArgs::json(nlohmann::json::object()), [&](Reply r) { reply.set_value(r); });
  queue.request_exit(0);
  // A zero timeout only polls: the reply must have been given by the time request_exit returned.
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(fut.get().error(), "the application is shutting down");
  std::promise<Reply> late;
  router.route("get_settings", CommandArgs::json(nlohmann::json::object()), [&](Reply r) { late.set_value(r); });
  EXPECT_EQ(late.get_future().get().error(), "the application is shutting down");
}

}  // namespace
}  // namespace zentrova::shell
