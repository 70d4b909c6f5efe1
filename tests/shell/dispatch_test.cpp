#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include "base/async_runtime.h"
#include "records/server_records.h"
#include "settings/settings_store.h"
#include "shell/command_table.h"
#include "shell/dispatch.h"
#include "session/context.h"
#include "support/headless_app.h"
#include "support/release_signal.h"
#include "support/temp_dir.h"
#include "platform/headless_platform.h"

namespace zentrova::shell {
namespace {

using nlohmann::json;
using zentrova::testing::TempDir;

// Commands shaped like the real ones, whose operations answer what they decoded.
class Dispatch : public ::testing::Test {
 protected:
  Dispatch() : app(tmp.path()) {
    // Builds a handler that answers the string argument named by key. The key is captured by value
    // because the dispatcher keeps the handler after this constructor has returned.
    auto echo_text = [](std::string key) {
      return [key](session::Context&, const Call& call) -> Result<std::string> {
        auto v = call.arg<std::string>(key);
        if (!v) return fail(v.error());
        return reply_text(*v);
      };
    };
    // The real table first; the stand-ins below replace the commands whose decoding is under test.
    register_commands(d);
    d.add_sync("list_recurring", echo_text("itemId"));
    d.add_sync("delete_item", echo_text("id"));
    d.add_sync("delete_bulk_quotes", [](session::Context&, const Call& call) -> Result<std::string> {
      auto ids = call.arg<std::vector<std::string>>("ids");
      if (!ids) return fail(ids.error());
      return reply_json(*ids);
    });
    // Decodes a whole struct and encodes it again; a field missing from the object fails the
    // decoding before anything is answered.
    d.add_sync("save_import_server", [](session::Context&, const Call& call) -> Result<std::string> {
      auto s = call.arg<records::ImportServer>("server");
      if (!s) return fail(s.error());
      return reply_json(*s);
    });
    // The server is decoded before the symbol, so a call with both wrong reports the server. The
    // table below relies on this order with an empty server and the symbol 5.
    d.add_async("download_historical_quotes", [](session::Context&, const Call& call) -> Result<std::string> {
      auto s = call.arg<records::ImportServer>("server");
      if (!s) return fail(s.error());
      auto symbol = call.arg<std::string>("symbol");
      if (!symbol) return fail(symbol.error());
      return reply_null();
    });
    // The result has two layers: the outer one fails when the value has the wrong type or the body
    // is bytes, the inner one is empty when the key is missing or null.
    d.add_async("install_js_runtime", [](session::Context&, const Call& call) -> Result<std::string> {
      auto r = call.optional_arg<records::ImportServer>("request");
      if (!r) return fail(r.error());
      return reply_text(*r ? "present" : "absent");
    });
    // These two fail in different ways, by a returned error and by an exception, yet the caller
    // gets the bare message from both.
    d.add_sync("failing_op", [](session::Context&, const Call&) -> Result<std::string> { return fail("Server not found"); });
    d.add_sync("throwing_op",
               [](session::Context&, const Call&) -> Result<std::string> { throw std::runtime_error("boom"); });
  }
  ~Dispatch() override {}

  // No argument text stands for a byte body. Anything else must be valid JSON, since parse throws
  // on bad text. The reply is returned directly even for asynchronous commands, so tests can
  // compare it at once.
  Reply call(const std::string& name, const std::optional<std::string>& args_json) {
    return d.invoke(app, name, args_json ? CommandArgs::json(json::parse(*args_json)) : CommandArgs::bytes());
  }

  // Declaration order matters: app is constructed from the path of tmp, and since members are
  // destroyed in reverse, the directory object outlives both the app and the dispatcher.
  TempDir tmp;
  zentrova::testing::HeadlessApp<session::Context> app;
  Dispatcher d;
};

TEST_F(Dispatch, NamesMatchExactly) {
  std::atomic<int> runs{0};
  d.add_sync("fetch_quotes", [&](session::Context&, const Call&) -> Result<std::string> {
    ++runs;
    return reply_null();
  });
  // Near misses of the registered name: other case, a trailing space, a letter short, and nothing
  // at all.
  for (const std::string name : {"Fetch_quotes", "fetch_quotes ", "fetch_quote", "FETCH_QUOTES", ""}) {
    SCOPED_TRACE(name);
    bool sink_called = false;
    // For an unknown name dispatch returns false and leaves the sink uncalled, so its caller has
    // to produce an answer. invoke does that itself with the "not found" text.
    EXPECT_FALSE(d.dispatch(app, name, CommandArgs::json(json::object()), [&](Reply) { sink_called = true; }));
    EXPECT_FALSE(sink_called);
    auto r = d.invoke(app, name, CommandArgs::json(json::object()));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Command " + name + " not found");
  }
  EXPECT_EQ(runs.load(), 0);
  // The exact name does reach the handler, which shows that the zero count above was not due to a
  // failed registration. The byte body does no harm because this handler reads no argument.
  EXPECT_EQ(d.invoke(app, "fetch_quotes", CommandArgs::bytes()), Reply("null"));
  EXPECT_EQ(runs.load(), 1);
}

TEST_F(Dispatch, ArgumentDecoding) {
  // A server that decodes fully, so that rows using it get past that argument and test what comes
  // after.
  const std::string server_ok =
      R"({"name":"H","numberFormat":"en-US","url":"u","format":"json","interval":"1d","timeField":"t","priceField":"p"})";
  struct Case {
    std::string command;
    std::optional<std::string> args;  // nullopt: a raw byte body
    Reply want;
  };
  auto err = [](std::string t) { return Reply(std::unexpected(std::move(t))); };
  // Each row pairs a body with the full reply. A success is JSON text, so the item id 3 comes back
  // with its quotes. Keys are case-sensitive and extra keys are ignored, while an array body
  // counts as lacking the key. In a list the offending element is named: ["1",2] reports integer
  // `2`, not the list.
  const Case cases[] = {
      {"list_recurring", "{}",
       err("invalid args `itemId` for command `list_recurring`: command list_recurring missing required key itemId")},
      {"list_recurring", R"({"itemid":"3"})",
       err("invalid args `itemId` for command `list_recurring`: command list_recurring missing required key itemId")},
      {"list_recurring", R"(["3"])",
       err("invalid args `itemId` for command `list_recurring`: command list_recurring missing required key itemId")},
      {"list_recurring", R"({"itemId":"3","other":1})", Reply("\"3\"")},
      {"list_recurring", std::nullopt,
       err("invalid args `itemId` for command `list_recurring`: command list_recurring expected a value for key itemId "
           "but the IPC call used a bytes payload")},
      {"delete_item", R"({"id":7})",
       err("invalid args `id` for command `delete_item`: invalid type: integer `7`, expected a string")},
      {"delete_item", R"({"id":null})",
       err("invalid args `id` for command `delete_item`: invalid type: null, expected a string")},
      {"delete_item", R"({"id":true})",
       err("invalid args `id` for command `delete_item`: invalid type: boolean `true`, expected a string")},
      {"delete_item", R"({"id":[]})",
       err("invalid args `id` for command `delete_item`: invalid type: sequence, expected a string")},
      {"delete_bulk_quotes", R"({"ids":["1",2]})",
       err("invalid args `ids` for command `delete_bulk_quotes`: invalid type: integer `2`, expected a string")},
      {"delete_bulk_quotes", R"({"ids":"1"})",
       err("invalid args `ids` for command `delete_bulk_quotes`: invalid type: string \"1\", expected a sequence")},
      {"save_import_server", R"({"server":{"name":"x"}})",
       err("invalid args `server` for command `save_import_server`: missing field `numberFormat`")},
      {"download_historical_quotes", R"({"server":{},"symbol":5})",
       err("invalid args `server` for command `download_historical_quotes`: missing field `name`")},
      {"download_historical_quotes", R"({"server":)" + server_ok + R"(,"symbol":5})",
       err("invalid args `symbol` for command `download_historical_quotes`: invalid type: integer `5`, expected a string")},
      {"install_js_runtime", "{}", Reply("\"absent\"")},
      {"install_js_runtime", R"({"request":null})", Reply("\"absent\"")},
      {"install_js_runtime", R"({"request":)" + server_ok + "}", Reply("\"present\"")},
      {"install_js_runtime", R"({"request":5})",
       err("invalid args `request` for command `install_js_runtime`: invalid type: integer `5`, expected struct ImportServer")},
      {"install_js_runtime", std::nullopt,
       err("invalid args `request` for command `install_js_runtime`: command install_js_runtime expected a value for key "
           "request but the IPC call used a bytes payload")},
      {"failing_op", "{}", err("Server not found")},
      {"throwing_op", "{}", err("boom")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.value_or("<bytes>"));
    EXPECT_EQ(call(c.command, c.args), c.want);
  }
}

TEST_F(Dispatch, SettingsCommands) {
  auto got = call("get_settings", std::nullopt);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(json::parse(*got)["portfolioChartDefaultRange"], "1Y") << "any arguments, even a byte body, are ignored";

  // Starts from the full settings just read, because saving needs a complete object; only the
  // locale and one unknown key differ.
  json s = json::parse(*got);
  s["locale"] = "de-DE";
  s["unknownKey"] = 1;
  auto saved = call("save_settings", json{{"settings", s}}.dump());
  ASSERT_TRUE(saved.has_value()) << saved.error();
  // Turns the sent object into the expected one, so the comparison shows that the unknown key was
  // dropped and nothing else changed.
  s.erase("unknownKey");
  EXPECT_EQ(json::parse(*saved), s) << "the settings as received, unknown keys dropped";
  // Reads the locale back through the other command, which shows that the save was kept and not
  // merely echoed.
  EXPECT_EQ(json::parse(*call("get_settings", "{}"))["locale"], "de-DE");

  // A partial object is refused by naming a missing field; it is not merged into the stored
  // settings.
  EXPECT_EQ(call("save_settings", R"({"settings":{"proxyUseSystem":true}})"),
            Reply(std::unexpected(
                std::string("invalid args `settings` for command `save_settings`: missing field `proxyEnabled`"))));
}

// The chart's history read passes the query's failure to the page instead of an empty history.
TEST_F(Dispatch, QuoteHistoryAnswersTheQueryError) {
  EXPECT_EQ(call("get_quote_history", R"({"itemId":"abc","from":"2025-01-01T00:00:00Z","to":"2025-02-01T00:00:00Z"})"),
            Reply(std::unexpected(std::string("get_quote_history: invalid item_id 'abc'"))));
  // A date without a time is no valid timestamp. Only the start of the message is compared,
  // leaving the parser's own detail after the colon free.
  auto bare_date = call("get_quote_history", R"({"itemId":"1","from":"2025-01-01","to":"2025-02-01T00:00:00Z"})");
  ASSERT_FALSE(bare_date.has_value());
  EXPECT_TRUE(bare_date.error().starts_with("get_quote_history: invalid 'from' timestamp '2025-01-01': "))
      << bare_date.error();
  // A valid query that finds no quotes succeeds with an empty array, which keeps "no data" apart
  // from the failures above.
  EXPECT_EQ(call("get_quote_history", R"({"itemId":"1","from":"2025-01-01T00:00:00Z","to":"2025-02-01T00:00:00Z"})"),
            Reply(std::string("[]")));
}

TEST_F(Dispatch, SynchronousOnTheCallerAsynchronousOnAWorker) {
  const auto caller = std::this_thread::get_id();
  std::thread::id sync_thread, async_thread;
  // Holds the asynchronous command open until the test sets it, so the check for zero replies
  // further down cannot race with a fast worker.
  std::promise<void> release;
  auto released = release.get_future().share();
  d.add_sync("sync_cmd", [&](session::Context&, const Call&) -> Result<std::string> {
    sync_thread = std::this_thread::get_id();
    return reply_null();
  });
  d.add_async("async_cmd", [&, released](session::Context&, const Call&) -> Result<std::string> {
    async_thread = std::this_thread::get_id();
    released.wait();
    return reply_bool(true);
  });
  std::vector<Reply> sync_replies;
  ASSERT_TRUE(d.dispatch(app, "sync_cmd", CommandArgs::json(json::object()), [&](Reply r) { sync_replies.push_back(r); }));
  EXPECT_EQ(sync_replies.size(), 1u) << "answered before dispatch returns";
  EXPECT_EQ(sync_thread, caller);

  std::promise<Reply> reply;
  std::atomic<int> replies{0};
  // The sink carries a token of this signal, so waiting on it lasts until the sink itself has been
  // destroyed.
  zentrova::testing::ReleaseSignal sink_released;
  ASSERT_TRUE(d.dispatch(app, "async_cmd", CommandArgs::json(json::object()),
                         [&reply, &replies, token = sink_released.token()](Reply r) {
                           // Only the first reply fills the promise, as setting it twice would
                           // throw. Later ones still raise the count, which the last check would
                           // catch.
                           if (replies++ == 0) reply.set_value(r);
                         }));
  EXPECT_EQ(replies.load(), 0) << "dispatch returns without waiting for the task";
  release.set_value();
  EXPECT_EQ(reply.get_future().get(), Reply("true"));
  // Reading the plain thread id is free of a race here: the worker wrote it before replying, and
  // the future has already delivered that reply.
  EXPECT_NE(async_thread, caller);
  sink_released.wait();  // the dispatcher has let go of the reply sink: no second reply can come
  EXPECT_EQ(replies.load(), 1);
}

// A blocking command runs as a task of the blocking pool itself, so no worker of the asynchronous
// runtime waits for it; a task that throws answers the join-error text.
TEST_F(Dispatch, BlockingCommandsRunOnTheBlockingPoolAlone) {
  // Both flags start at the opposite of what is expected, so a handler that never ran fails the
  // checks.
  struct Seen {
    bool on_blocking = false;
    bool on_worker = true;
  };
  // Shared with the handler, which stays in the fixture's dispatcher after this test body has
  // ended.
  auto seen = std::make_shared<Seen>();
  d.add_blocking("plan_cmd", [seen](session::Context&, const Call& call) -> Result<std::string> {
    seen->on_blocking = async::blocking_pool().get_executor().running_in_this_thread();
    seen->on_worker = async::worker_pool().get_executor().running_in_this_thread();
    // The key doubles as a switch: without it the decoding fails and the command ends normally,
    // with it the handler throws.
    if (call.arg<std::string>("fail")) throw std::runtime_error("disk gone");
    return reply_null();
  });
  EXPECT_TRUE(d.is_async("plan_cmd"));
  EXPECT_EQ(call("plan_cmd", "{}"), Reply("null"));
  EXPECT_TRUE(seen->on_blocking);
  EXPECT_FALSE(seen->on_worker);
  // Unlike the synchronous throwing_op, which answers just "boom", a blocking command puts its
  // name and "task join error" before the message.
  EXPECT_EQ(call("plan_cmd", R"({"fail":"yes"})"),
            Reply(std::unexpected(std::string("plan_cmd task join error: disk gone"))));
}

TEST_F(Dispatch, AsynchronousCallsOverlap) {
  // Opens once two handlers have arrived. If calls ran one after the other, the first would wait
  // here for good and the test would hang instead of failing.
  std::latch both_running(2);
  d.add_async("fetch_quotes", [&](session::Context&, const Call&) -> Result<std::string> {
    both_running.arrive_and_wait();  // returns only when the other call runs at the same time
    return reply_null();
  });
  // invoke blocks its caller until the reply is there, so the first call needs a thread of its own
  // to let the second one start.
  auto first = std::async(std::launch::async,
                          [&] { return d.invoke(app, "fetch_quotes", CommandArgs::json(json::object())); });
  auto second = d.invoke(app, "fetch_quotes", CommandArgs::json(json::object()));
  EXPECT_EQ(second, Reply("null"));
  EXPECT_EQ(first.get(), Reply("null"));
}

}  // namespace
}  // namespace zentrova::shell
