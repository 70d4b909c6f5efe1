/*
 * Runs uninstall_js_runtime on a temporary data folder and checks three things together: the
 * returned result, the progress events and what is left on disk. A fixture lays out the folders,
 * and its steps() turns the recorded JSON events back into values that can be compared with an
 * expected sequence. Some tests hook an event listener or pass their own remove function, so that
 * a cancel, a reappearing runtime or a failed deletion strikes in the middle of an uninstall. The
 * operation slot is state shared with cancelling, so the tests also check who holds it once the
 * call returns.
 */
#include "runtime/uninstall.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/operation.h"
#include "runtime/runtime_location.h"
#include "support/data_folder_portfolio.h"
#include "support/headless_app.h"
#include "support/temp_dir.h"

namespace zentrova::runtime {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::Folder;
using testing::ScopedEnv;
using testing::TempDir;
using App = testing::HeadlessApp<testing::DataFolderPortfolio<Context>>;

// One progress event as the tests compare it.
struct Step {
  std::string phase;
  // Empty when the event carries a null percent, as the cancelled event does.
  std::optional<double> percent;
  std::string message;
  std::optional<std::string> code;
  // Compares all four members, so a changed percentage or wording fails a test just as a missing
  // step does.
  bool operator==(const Step&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the namespace of Step.
void PrintTo(const Step& s, std::ostream* os) {
  *os << s.phase << " " << (s.percent ? std::to_string(*s.percent) : "null") << " \"" << s.message << "\" "
      << s.code.value_or("-");
}

// A vector, not a single Step, because concat takes a sequence on its left and the expected runs
// are built up from this one.
const std::vector<Step> kStarting = {{"starting", 0.0, "Starting JS runtime uninstall", std::nullopt}};
const Step kRemovingRuntime{"removing_runtime", 40.0, "Removing active runtime files", std::nullopt};
const Step kRemovingBackup{"removing_backup", 70.0, "Removing previous runtime backup", std::nullopt};
const Step kFinalizing{"finalizing", 90.0, "Finalizing runtime uninstall", std::nullopt};
const Step kCompleted{"completed", 100.0, "JS runtime uninstalled successfully", std::nullopt};
const Step kCancelled{"cancelled", std::nullopt, "Runtime uninstallation cancelled", "SR_CANCELLED"};
// Sent without a "starting" event before it. Its message is shorter than the error message in the
// result, which goes on with "to uninstall".
const Step kNotFound{"failed", 100.0, "No user-data JS runtime installation found", "SR_NOT_INSTALLED"};

// A data folder holding a runtime root with an installed runtime, a backup of an earlier one, the
// folder a failed install left behind and a file of someone else's; no runtime override, an empty
// resource folder.
struct UninstallFixture {
  // Members are initialised in this order: app and the paths below are built from tmp, so tmp has
  // to come first. It is also destroyed last, after the app that uses its path.
  TempDir tmp;
  App app{tmp.path()};
  // With the variable unset, the folders decide which runtime is found. One test case sets it
  // again after the fixture is built.
  ScopedEnv no_override{"ZENTROVA_JS_SIDECAR_NODE", std::nullopt};
  fs::path root = tmp / "data" / "sidecar-runtime";
  fs::path current = root / "current";
  fs::path previous = root / ".previous";
  fs::path staging = root / ".staging-jsrt-1797030553123";
  fs::path other = root / "notes.txt";

  UninstallFixture() {
    fs::create_directories(tmp / "resources");
    app.set_folder(Folder::data, tmp / "data");
    app.set_folder(Folder::resources, tmp / "resources");
    write_node(current);
    write_node(previous);
    // staging/node-linux does not exist before this call, so write_text has to create the parent
    // folders itself.
    testing::write_text(staging / "node-linux" / "partial.bin", "half");
    testing::write_text(other, "keep me");
  }

  // Static and free of fixture paths, so that a test can also plant a runtime in the resource
  // folder or put one back from an event listener. The node file is what makes the folder count as
  // a runtime: with the file gone, the uninstall answers that nothing is installed.
  static void write_node(const fs::path& runtime) {
    fs::create_directories(runtime / "node-linux" / "chromium");
    testing::write_text(runtime / "node-linux" / "node", "#!/bin/sh\n");
  }

  // Given an id, keeps only the events of that operation. Without one it returns all progress
  // events, which lets a test prove that no other operation reported anything.
  std::vector<Step> steps(const std::optional<std::string>& operation_id = std::nullopt) const {
    std::vector<Step> out;
    for (const auto& e : app.events()) {
      if (e.name != "js-runtime-progress") continue;
      // p is const, so the keys read below must be in the payload: the const operator[] of
      // nlohmann::json does not add a missing key.
      const json p = json::parse(e.payload_json);
      if (operation_id && p["operationId"] != *operation_id) continue;
      // These values are the same for all uninstall events, so they are checked here and left out
      // of Step.
      EXPECT_EQ(p["operation"], "uninstall");
      EXPECT_EQ(p["runtimeVersion"], nullptr);
      EXPECT_EQ(p["transferredBytes"], nullptr);
      Step s{p["phase"].get<std::string>(), std::nullopt, p["message"].get<std::string>(), std::nullopt};
      if (!p["percent"].is_null()) s.percent = p["percent"].get<double>();
      if (!p["errorCode"].is_null()) s.code = p["errorCode"].get<std::string>();
      out.push_back(std::move(s));
    }
    return out;
  }

  // The slot is free and no cancel request waits.
  void expect_released() {
    // A slot still claimed would make the next operation fail with SR_IN_USE, and a cancel flag
    // left set could be taken for a request against that operation.
    EXPECT_EQ(active_operation_id(app), std::nullopt);
    EXPECT_FALSE(app.js_runtime_operations().cancel_requested.load());
  }
};

// Takes the first sequence by value, so the shared kStarting is copied and not extended.
std::vector<Step> concat(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Such a runtime lies outside the fixture's folders, so what the status reports would depend on
// the checkout and not on what the test arranged.
bool dev_runtime_present() { return resolve_dev_runtime_node_path().has_value(); }

TEST(Uninstall, RemovesCurrentAndBackupAndKeepsEverythingElse) {
  if (dev_runtime_present()) GTEST_SKIP() << "the source tree carries a development runtime";
  UninstallFixture f;
  const auto result = uninstall_js_runtime(f.app);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, "success");
  EXPECT_TRUE(result->operation_id.starts_with("jsrt-")) << result->operation_id;
  EXPECT_EQ(result->runtime_version, std::nullopt);
  EXPECT_EQ(result->error_code, std::nullopt);
  EXPECT_EQ(result->error_message, std::nullopt);
  EXPECT_EQ(f.steps(result->operation_id), concat(kStarting, {kRemovingRuntime, kRemovingBackup, kFinalizing, kCompleted}));
  EXPECT_FALSE(fs::exists(f.current));
  EXPECT_FALSE(fs::exists(f.previous));
  EXPECT_TRUE(fs::exists(f.staging / "node-linux" / "partial.bin"));
  EXPECT_EQ(testing::read_text(f.other), "keep me");
  // With no override, no user-data runtime and an empty resource folder, the status falls through
  // to the system's Node.js.
  EXPECT_EQ(get_js_runtime_status(f.app).source, "systemNode");
  f.expect_released();
}

// Whatever the status reports other than the user-data runtime, nothing is removed and the one event
// is "failed".
TEST(Uninstall, RefusesWithoutAUserDataRuntime) {
  if (dev_runtime_present()) GTEST_SKIP() << "the source tree carries a development runtime";
  struct Case {
    std::string name;
    std::function<void(UninstallFixture&)> arrange;
  };
  // The fixture starts out fully installed, and each arrange step changes one thing so that the
  // status no longer reports the user-data runtime.
  const Case cases[] = {
      {"nothing installed", [](UninstallFixture& f) { fs::remove_all(f.root); }},
      {"only a backup left by an interrupted promotion", [](UninstallFixture& f) { fs::remove_all(f.current); }},
      {"a runtime folder without its executable",
       [](UninstallFixture& f) { fs::remove(f.current / "node-linux" / "node"); }},
      {"the packaged runtime answers",
       [](UninstallFixture& f) {
         fs::remove_all(f.current);
         UninstallFixture::write_node(f.tmp / "resources" / "sidecar-runtime");
       }},
      {"the environment names a runtime", [](UninstallFixture&) { ::setenv("ZENTROVA_JS_SIDECAR_NODE", "/x/node", 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UninstallFixture f;
    c.arrange(f);
    // The case without the executable and the case with the environment variable still have the
    // current folder, the others do not. Remembering the state beforehand lets one check cover
    // both.
    const auto before = fs::exists(f.current);
    const auto result = uninstall_js_runtime(f.app);
    ASSERT_TRUE(result) << result.error();
    // Comparing the compact text also pins the key order and that an absent version is written as
    // null. The id differs from run to run, so it is taken from the result.
    EXPECT_EQ(records::to_compact(*result),
              R"({"status":"failed","operationId":")" + result->operation_id +
                  R"(","runtimeVersion":null,"errorCode":"SR_NOT_INSTALLED",)"
                  R"("errorMessage":"No user-data JS runtime installation found to uninstall"})");
    EXPECT_EQ(f.steps(), std::vector<Step>{kNotFound});
    EXPECT_EQ(fs::exists(f.current), before);
    // The first case deletes the whole root, backup included. In the others the backup must
    // survive the refusal.
    if (fs::exists(f.root)) {
      EXPECT_TRUE(fs::exists(f.previous));
    }
    f.expect_released();
  }
}

TEST(Uninstall, RefusedWhileAnotherOperationHoldsTheSlot) {
  if (dev_runtime_present()) GTEST_SKIP() << "the source tree carries a development runtime";
  UninstallFixture f;
  // Claims the slot by hand, standing in for an install or uninstall that is still running.
  ASSERT_TRUE(try_start_operation(f.app, "jsrt-1"));
  const auto result = uninstall_js_runtime(f.app);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, "failed");
  // The refused call reports an id of its own, so its result cannot be mistaken for that of the
  // running operation.
  EXPECT_NE(result->operation_id, "jsrt-1");
  EXPECT_EQ(result->error_code, "SR_IN_USE");
  EXPECT_EQ(result->error_message, "Another JS runtime operation is already active");
  EXPECT_EQ(result->runtime_version, std::nullopt);
  EXPECT_TRUE(f.app.events().empty());
  EXPECT_TRUE(fs::exists(f.current / "node-linux" / "node"));
  // The running operation keeps its claim and can still be cancelled.
  EXPECT_EQ(active_operation_id(f.app), "jsrt-1");
  // The cancel reaches the holder of the slot, jsrt-1. expect_released() is not used here because
  // the slot must still be held.
  EXPECT_TRUE(cancel_js_runtime_install(f.app).accepted);
  EXPECT_TRUE(f.app.js_runtime_operations().cancel_requested.load());
}

// A cancel raised when a step's event goes out is seen at the next check.
TEST(Uninstall, CancelledAtEitherCheck) {
  if (dev_runtime_present()) GTEST_SKIP() << "the source tree carries a development runtime";
  struct Case {
    std::string cancel_at;  // the phase whose event raises the cancel
    std::vector<Step> want_steps;
    // True only when the cancel comes before the removal. With "removing_runtime" the folder is
    // deleted after its 40 percent event, and the check after that ends the run with the backup
    // untouched.
    bool current_left;
  };
  const Case cases[] = {
      {"starting", concat(kStarting, {kCancelled}), true},
      {"removing_runtime", concat(kStarting, {kRemovingRuntime, kCancelled}), false},
      // After the last check the uninstall runs to its end and the request is dropped.
      {"removing_backup", concat(kStarting, {kRemovingRuntime, kRemovingBackup, kFinalizing, kCompleted}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cancel_at);
    UninstallFixture f;
    // Stays empty if the phase is never reached, so the later assertion also proves that the
    // listener fired.
    std::optional<records::JsRuntimeCancelResult> answer;
    f.app.set_event_listener([&](const platform::RecordedEvent& e) {
      if (json::parse(e.payload_json)["phase"] == c.cancel_at) answer = cancel_js_runtime_install(f.app);
    });
    const auto result = uninstall_js_runtime(f.app);
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->accepted);
    EXPECT_EQ(answer->operation_id, result->operation_id);
    EXPECT_EQ(f.steps(), c.want_steps);
    const bool cancelled = c.want_steps.back() == kCancelled;
    EXPECT_EQ(result->status, cancelled ? "cancelled" : "success");
    if (cancelled) {
      EXPECT_EQ(result->error_code, "SR_CANCELLED");
      EXPECT_EQ(result->error_message, "Runtime uninstallation cancelled");
      EXPECT_TRUE(fs::exists(f.previous));
    }
    EXPECT_EQ(fs::exists(f.current), c.current_left);
    EXPECT_TRUE(fs::exists(f.staging));
    f.expect_released();
  }
}

TEST(Uninstall, VerificationFailsWhenTheRuntimeIsStillThere) {
  if (dev_runtime_present()) GTEST_SKIP() << "the source tree carries a development runtime";
  UninstallFixture f;
  // Something puts a runtime back while the uninstall removes the backup.
  f.app.set_event_listener([&](const platform::RecordedEvent& e) {
    // The current folder was deleted in the step before, so this one is new. The final check finds
    // it and the run ends as failed after the 90 percent event.
    if (json::parse(e.payload_json)["phase"] == "removing_backup") UninstallFixture::write_node(f.current);
  });
  const auto result = uninstall_js_runtime(f.app);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, "failed");
  EXPECT_EQ(result->error_code, "SR_UNINSTALL_VERIFY_FAILED");
  EXPECT_EQ(result->error_message, "Runtime uninstall verification failed");
  EXPECT_EQ(f.steps(),
            concat(kStarting, {kRemovingRuntime,
                               kRemovingBackup,
                               kFinalizing,
                               {"failed", 100.0, "Runtime uninstall verification failed", "SR_UNINSTALL_VERIFY_FAILED"}}));
  f.expect_released();
}

// A folder that cannot be deleted ends the uninstall with its text and no further event; the slot is
// released all the same.
TEST(Uninstall, RemovalFailureEndsWithTheErrorText) {
  if (dev_runtime_present()) GTEST_SKIP() << "the source tree carries a development runtime";
  struct Case {
    std::string refused;  // the folder name whose removal fails
    std::string want_prefix;
    std::vector<Step> want_steps;
  };
  const Case cases[] = {
      {"current", "failed to remove active runtime directory '", concat(kStarting, {kRemovingRuntime})},
      {".previous", "failed to remove runtime backup directory '", concat(kStarting, {kRemovingRuntime, kRemovingBackup})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    UninstallFixture f;
    // Refuses one folder by name and really deletes the others, so the second case gets past the
    // current folder and fails at the backup. The failure is reported through ec, not thrown.
    const RemoveTree remove = [&](const fs::path& p, std::error_code& ec) {
      if (p.filename() == c.refused) ec = std::make_error_code(std::errc::device_or_resource_busy);
      else fs::remove_all(p, ec);
    };
    const auto result = uninstall_js_runtime(f.app, remove);
    // Unlike a refusal or a failed verification, which return a result with status "failed", this
    // comes back as an error without a result.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.want_prefix + (f.root / c.refused).string() +
                                  "': " + std::make_error_code(std::errc::device_or_resource_busy).message());
    EXPECT_EQ(f.steps(), c.want_steps);
    f.expect_released();
  }
}

}  // namespace
}  // namespace zentrova::runtime
