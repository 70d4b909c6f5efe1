/*
 * Follows an install or uninstall operation from its id through claiming the single slot, being
 * cancelled, reporting progress and releasing the slot. The slot and the cancel request live in
 * the app, so they can outlast one operation; the central table plays two operations in different
 * orders and compares both values after each step. A cancel just raises the request; the running
 * operation acts on it at its next check, which emits an event and hands back the cancelled
 * result. The remaining tests compare event payloads and pin the percent arithmetic.
 */
#include "runtime/operation.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/clock.h"
#include "support/data_folder_portfolio.h"
#include "support/headless_app.h"
#include "support/temp_dir.h"

namespace zentrova::runtime {
namespace {

using nlohmann::json;
using std::chrono::system_clock;
using testing::TempDir;
using App = testing::HeadlessApp<testing::DataFolderPortfolio<Context>>;

// Installs a standing clock for the test and restores the system clock afterwards.
struct PinnedClock {
  // The clock is shared, so two of these must not overlap: the end of the inner one would bring
  // back the system clock while the outer one is still in scope.
  explicit PinnedClock(system_clock::time_point t) { set_clock(std::make_shared<ManualClock>(t)); }
  ~PinnedClock() { set_clock(nullptr); }
};

system_clock::time_point at(std::chrono::nanoseconds since_epoch) {
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(since_epoch));
}

// Parsing sorts the keys and so loses their order in the payload. Tests that care about the order
// compare payload_json itself; this helper is for looking up single fields.
std::vector<json> progress_events(const App& app) {
  std::vector<json> out;
  for (const auto& e : app.events()) {
    if (e.name == "js-runtime-progress") out.push_back(json::parse(e.payload_json));
  }
  return out;
}

// Nanoseconds are cut down to whole milliseconds, not rounded: 1,999,999,999 ns gives 1999. Times
// before 1970 become 0, so the id holds no minus sign. Two operations started within one
// millisecond would get the same id.
TEST(OperationId, MillisecondsSince1970FromTheClock) {
  using namespace std::chrono;
  struct Case {
    nanoseconds since_epoch;
    std::string want;
  };
  const Case cases[] = {
      {nanoseconds(0), "jsrt-0"},
      {nanoseconds(999'999), "jsrt-0"},
      {nanoseconds(1'999'999'999), "jsrt-1999"},
      {seconds(1'797'030'553) + nanoseconds(123'456'789), "jsrt-1797030553123"},
      {nanoseconds(-1), "jsrt-0"},
      {-seconds(86'400) + milliseconds(5), "jsrt-0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want + " at " + std::to_string(c.since_epoch.count()) + " ns");
    EXPECT_EQ(operation_id_at(at(c.since_epoch)), c.want);
    PinnedClock clock(at(c.since_epoch));
    EXPECT_EQ(new_operation_id(), c.want);
  }
}

// The slot and the cancel request through the ways operations interleave. Each step acts as one
// operation (A or B) and states what it answered and what the slot and the request hold afterwards.
TEST(OperationSlot, ClaimsCancelsChecksAndReleases) {
  enum class Act { claim, cancel, check, end };
  struct Step {
    Act act;
    std::string op;      // the acting operation (empty for cancel)
    bool answer;         // claim granted / cancel accepted / check fired; ignored for end
    std::optional<std::string> slot_after;
    bool cancel_after;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  const std::optional<std::string> none;
  const Case cases[] = {
      {"a cancel with nothing running is refused and leaves no request behind",
       {{Act::cancel, "", false, none, false},
        {Act::claim, "A", true, "A", false},
        {Act::check, "A", false, "A", false},
        {Act::end, "A", false, none, false}}},
      {"a second claim is refused and the running operation keeps the slot",
       {{Act::claim, "A", true, "A", false},
        {Act::claim, "B", false, "A", false},
        {Act::check, "A", false, "A", false},
        {Act::end, "A", false, none, false}}},
      {"a fired check empties the slot at once; the end clears the request",
       {{Act::claim, "A", true, "A", false},
        {Act::cancel, "A", true, "A", true},
        {Act::check, "A", true, none, true},
        {Act::end, "A", false, none, false},
        {Act::claim, "B", true, "B", false},
        {Act::check, "B", false, "B", false}}},
      {"a cancel after the last check is cleared when the operation ends",
       {{Act::claim, "A", true, "A", false},
        {Act::check, "A", false, "A", false},
        {Act::cancel, "A", true, "A", true},
        {Act::end, "A", false, none, false},
        {Act::claim, "B", true, "B", false},
        {Act::check, "B", false, "B", false}}},
      {"a request left by a cancelled operation is dropped by the next claim",
       {{Act::claim, "A", true, "A", false},
        {Act::cancel, "A", true, "A", true},
        {Act::check, "A", true, none, true},
        {Act::claim, "B", true, "B", false},
        {Act::end, "A", false, "B", false},
        {Act::check, "B", false, "B", false},
        {Act::end, "B", false, none, false}}},
      {"a cancel meant for an operation that claimed the slot during the first one's clean-up is kept",
       {{Act::claim, "A", true, "A", false},
        {Act::cancel, "A", true, "A", true},
        {Act::check, "A", true, none, true},
        {Act::claim, "B", true, "B", false},
        {Act::cancel, "B", true, "B", true},
        {Act::end, "A", false, "B", true},
        {Act::check, "B", true, none, true},
        {Act::end, "B", false, none, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    // A new app per case starts with an empty slot and no request.
    App app(tmp.path());
    // Keeps the guards on the heap by operation letter, so that an end step can choose when one
    // goes, even while the other operation runs. Declared after app, the map is destroyed first,
    // so a guard left over by a case still finds the app it refers to.
    std::map<std::string, std::unique_ptr<ActiveJsRuntimeOperationGuard>> guards;
    int n = 0;
    for (const auto& s : c.steps) {
      SCOPED_TRACE("step " + std::to_string(++n));
      const std::string id = "jsrt-" + s.op;
      switch (s.act) {
        case Act::claim: {
          // A refused claim gets no guard, since that operation has nothing to release.
          const bool granted = try_start_operation(app, id);
          EXPECT_EQ(granted, s.answer);
          if (granted) {
            // Drops a request that an earlier operation left raised. After A's check fires, the
            // slot is empty but the request is still set; if it stayed raised, B would claim the
            // slot and be cancelled at its first check by a request meant for A.
            clear_cancel_after_claim(app, id);
            guards[s.op] = std::make_unique<ActiveJsRuntimeOperationGuard>(app, id);
          }
          break;
        }
        case Act::cancel: {
          const auto r = cancel_js_runtime_install(app);
          EXPECT_EQ(r.accepted, s.answer);
          // An accepted cancel names the operation it hit, which the step gives as op; a refused
          // one names none.
          EXPECT_EQ(r.operation_id, s.answer ? std::optional<std::string>(id) : std::nullopt);
          break;
        }
        case Act::check:
          EXPECT_EQ(check_cancelled_for_operation(app, id, OperationKind::install, kInstallCancelledMessage).has_value(),
                    s.answer);
          break;
        // Erasing destroys the guard, which clears the slot and the request unless another
        // operation holds the slot by then. In the last case A ends while B has the slot and a
        // cancel of its own; both stay, so B's next check still fires. Clearing them regardless
        // would lose that cancel and free the slot under B.
        case Act::end: guards.erase(s.op); break;
      }
      const auto slot = active_operation_id(app);
      EXPECT_EQ(slot, s.slot_after ? std::optional<std::string>("jsrt-" + *s.slot_after) : std::nullopt);
      EXPECT_EQ(app.js_runtime_operations().cancel_requested.load(), s.cancel_after);
    }
  }
}

TEST(OperationSlot, FiredCheckEmitsTheCancelledEventAndAnswersTheCancelledResult) {
  using namespace std::chrono;
  // The 900 milliseconds are there to be dropped: the timestamp expected below has whole seconds
  // and ends in .000.
  PinnedClock clock(at(seconds(1'797'030'553) + milliseconds(900)));
  for (const auto& [kind, message, operation] :
       {std::tuple{OperationKind::install, "Runtime installation cancelled", "install"},
        std::tuple{OperationKind::uninstall, "Runtime uninstallation cancelled", "uninstall"}}) {
    SCOPED_TRACE(operation);
    TempDir tmp;
    App app(tmp.path());
    ASSERT_TRUE(try_start_operation(app, "jsrt-42"));
    ASSERT_TRUE(cancel_js_runtime_install(app).accepted);
    const auto r = check_cancelled_for_operation(app, "jsrt-42", kind, message);
    ASSERT_TRUE(r);
    // Compared as text because the order of the keys and the fields written out as null are
    // checked too; comparing parsed objects would miss the order.
    EXPECT_EQ(records::to_compact(*r), std::string(R"({"status":"cancelled","operationId":"jsrt-42","runtimeVersion":null,)"
                                                   R"("errorCode":"SR_CANCELLED","errorMessage":")") +
                                           message + R"("})");
    ASSERT_EQ(app.events().size(), 1u);
    EXPECT_EQ(app.events()[0].name, "js-runtime-progress");
    EXPECT_EQ(app.events()[0].payload_json,
              std::string(R"({"operationId":"jsrt-42","operation":")") + operation +
                  R"(","phase":"cancelled","percent":null,"transferredBytes":null,"totalBytes":null,"message":")" + message +
                  R"(","runtimeVersion":null,"errorCode":"SR_CANCELLED","timestamp":"2026-12-11T23:09:13.000Z"})");
  }
}

TEST(OperationProgress, PayloadCarriesEveryKeyInOrder) {
  using namespace std::chrono;
  PinnedClock clock(at(seconds(1'797'030'553) + milliseconds(999)));
  TempDir tmp;
  App app(tmp.path());
  emit_js_runtime_progress_with_bytes(app, "jsrt-7", OperationKind::install, RuntimePhase::downloading_archive, 55.5, 10, 20,
                                      "Downloading runtime archive", "2026.1.0", std::nullopt);
  emit_js_runtime_progress(app, "jsrt-8", OperationKind::uninstall, RuntimePhase::starting, 0.0,
                           "Starting JS runtime uninstall");
  emit_js_runtime_progress(app, "jsrt-7", OperationKind::install, RuntimePhase::failed, 100.0, "Runtime manifest is invalid",
                           std::nullopt, "SR_MANIFEST_INVALID");
  const auto events = app.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].payload_json,
            R"({"operationId":"jsrt-7","operation":"install","phase":"downloading_archive","percent":55.5,)"
            R"("transferredBytes":10,"totalBytes":20,"message":"Downloading runtime archive","runtimeVersion":"2026.1.0",)"
            R"("errorCode":null,"timestamp":"2026-12-11T23:09:13.000Z"})");
  EXPECT_EQ(events[1].payload_json,
            R"({"operationId":"jsrt-8","operation":"uninstall","phase":"starting","percent":0.0,)"
            R"("transferredBytes":null,"totalBytes":null,"message":"Starting JS runtime uninstall","runtimeVersion":null,)"
            R"("errorCode":null,"timestamp":"2026-12-11T23:09:13.000Z"})");
  EXPECT_EQ(progress_events(app)[2]["errorCode"], "SR_MANIFEST_INVALID");
  EXPECT_EQ(progress_events(app)[2]["percent"], 100.0);
}

// A platform whose every emit fails: the operation goes on regardless.
class FailingEmitApp : public App {
 public:
  explicit FailingEmitApp(std::filesystem::path root) : App(std::move(root)) {}
  // The check still has to answer and empty the slot when its event cannot be delivered; otherwise
  // a failed emit would block later claims.
  Status emit(std::string_view, std::string_view) override { return fail("no window"); }
};

TEST(OperationProgress, AFailedEmitIsIgnored) {
  TempDir tmp;
  FailingEmitApp app(tmp.path());
  ASSERT_TRUE(try_start_operation(app, "jsrt-1"));
  ASSERT_TRUE(cancel_js_runtime_install(app).accepted);
  EXPECT_TRUE(check_cancelled_for_operation(app, "jsrt-1", OperationKind::install, kInstallCancelledMessage));
  EXPECT_EQ(active_operation_id(app), std::nullopt);
}

TEST(OperationProgress, StepPercents) {
  // One browser artifact: 52, its download 52 to 58, checksum 60, extraction 62.
  EXPECT_DOUBLE_EQ(browser_artifact_base_percent(0, 1), 52.0);
  // Three: the last one's extraction reports more than the first npm step's 72.
  EXPECT_DOUBLE_EQ(browser_artifact_base_percent(1, 3), 58.0);
  // The bases for three artifacts lie 6 apart, so the third is 64, and extraction, 10 above the
  // base, reports 74. The npm step that follows starts at 72, so code reading these events cannot
  // rely on the percent to keep rising.
  EXPECT_DOUBLE_EQ(browser_artifact_base_percent(2, 3) + 10, 74.0);
  EXPECT_DOUBLE_EQ(npm_package_base_percent(0, 4), 72.0);
  // The bases for four packages lie 2.5 apart: 72 + 3 * 2.5 = 79.5.
  EXPECT_DOUBLE_EQ(npm_package_base_percent(3, 4), 79.5);

  struct Case {
    std::uint64_t transferred;
    std::optional<std::uint64_t> total;
    std::optional<double> want;
  };
  // The transferred share is spread over the step's range: 50 of 100 gives 52 + 6 * 0.5 = 55.
  // Without the cap, 250 of 100 would give 67, beyond the 60 and 62 that the checksum and
  // extraction report later. A total of 0 must not reach the division.
  const Case cases[] = {
      {0, 100, 52.0},
      {50, 100, 55.0},
      {100, 100, 58.0},
      {250, 100, 58.0},  // never past the end
      {7, 0, 52.0},                                                        // a zero total reports the start
      {7, std::nullopt, std::nullopt},                                     // no total, no percent
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.transferred) + " of " + (c.total ? std::to_string(*c.total) : "?"));
    // Compares the optional itself, so that an absent percent and a number are told apart;
    // EXPECT_DOUBLE_EQ takes plain doubles. The wanted values are whole numbers, which a double
    // holds exactly.
    EXPECT_EQ(download_step_percent(52.0, 58.0, c.transferred, c.total), c.want);
  }
}

}  // namespace
}  // namespace zentrova::runtime
