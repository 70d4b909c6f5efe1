// The background flush schedule (one pending timer, three attempts with waits of 1 s and 3 s, the
// error event) and the flush before an action with its dialogs.
#include "session/flush_scheduler.h"

#include <gtest/gtest.h>

#include "session/lifecycle_fixture.h"
#include "portfolio/context.h"
#include "records/payload_records.h"

namespace zentrova::session {
namespace {

using namespace std::chrono_literals;
using platform::MessageButton;
using platform::MessageButtons;
using platform::MessageLevel;
using platform::RecordedDialog;
using spdlog::level::info;
using spdlog::level::warn;
using testing::LifecycleTest;
using testing::LogCapture;

// A missing file counts as empty, because a checkpointed log may be either truncated or deleted.
// On an error file_size returns the largest value, not 0, hence the check of ec.
std::uintmax_t size_or_zero(const std::filesystem::path& p) {
  std::error_code ec;
  auto s = std::filesystem::file_size(p, ec);
  return ec ? 0 : s;
}

// The tests step through the waits with advance() and judge the outcome by the captured log lines,
// the recorded events and dialogs, and the size of the write-ahead log.
class FlushSchedule : public LifecycleTest {
 protected:
  // An active portfolio whose write-ahead log holds a committed change.
  std::filesystem::path active_with_pending_wal() {
    auto path = dir("docs") / "Active.ztvdb";
    make_portfolio(path, 1);
    set_active(path);
    keep_open = testing::open_db(path);  // keeps the log from being checkpointed on close
    // SQLite otherwise checkpoints by itself once the log has grown far enough. With that off on
    // this connection, its edit stays in the log until something asks for a checkpoint.
    testing::exec(keep_open, "PRAGMA wal_autocheckpoint=0");
    // Runs outside a transaction, so it commits at once and the change is ready to be
    // checkpointed.
    testing::exec(keep_open, "UPDATE items SET name = 'Edited' WHERE id = 3");
    return path;
  }

  // Makes every flush fail with an ordinary (non-corruption) error.
  void make_flush_fail() { app.fail_folder(platform::Folder::data, "no data folder"); }

  // Expects a pending timer. Without one it records a failure and returns 0, so the calling test
  // still runs on.
  std::uint64_t pending() {
    auto t = pending_portfolio_flush_token(app);
    EXPECT_TRUE(t.has_value());
    return t.value_or(0);
  }

  // Returns all message dialogs since the test began, so a second call in the same test counts the
  // earlier ones too.
  std::vector<RecordedDialog> message_dialogs() {
    std::vector<RecordedDialog> out;
    for (const auto& d : app.dialogs()) {
      if (d.kind == RecordedDialog::Kind::message) out.push_back(d);
    }
    return out;
  }

  // Set by active_with_pending_wal() and held until the fixture is destroyed, so closing it cannot
  // empty the log during the test.
  db::Connection keep_open;
};

TEST_F(FlushSchedule, TwoEditsTenSecondsApartGiveOneFlushThreeHundredSecondsAfterTheFirst) {
  LogCapture logs;
  auto path = active_with_pending_wal();
  const auto wal = testing::with_suffix(path, "-wal");
  // Without this check the later expectation of an empty log could pass although nothing had ever
  // been written to it.
  ASSERT_GT(size_or_zero(wal), 0u);

  schedule_portfolio_flush_after_change(app, "save_item");
  const auto token = pending();
  EXPECT_TRUE(logs.has(
      info, "portfolio_flush_timer: scheduled token=" + std::to_string(token) + " reason='save_item' delay_secs=300"));
  advance(10s);
  schedule_portfolio_flush_after_change(app, "save_transaction");
  // The second change joins the timer already running: same token, and the due time does not move.
  EXPECT_EQ(pending(), token);
  EXPECT_TRUE(logs.has(
      info, "portfolio_flush_timer: keeping existing token=" + std::to_string(token) + " reason='save_transaction'"));

  // 10 s and 289.999 s make 299.999 s since the first edit, 1 ms short of the deadline. Had the
  // second edit restarted the wait, the timer would be due only at 310 s.
  advance(290s - 1ms);
  EXPECT_TRUE(logs.with_prefix(info, "portfolio_flush_timer: fired").empty());
  EXPECT_GT(size_or_zero(wal), 0u);

  advance(1ms);
  EXPECT_TRUE(logs.has(info, "portfolio_flush_timer: cleared token=" + std::to_string(token) + " reason='timer fired'"));
  // The reason logged is that of the change that started the timer, not of the latest one.
  EXPECT_TRUE(logs.has(info, "portfolio_flush_timer: fired token=" + std::to_string(token) + " reason='save_item'"));
  EXPECT_EQ(logs.with_prefix(info, "portfolio_flush_timer: flush succeeded token=" + std::to_string(token)).size(), 1u);
  EXPECT_EQ(size_or_zero(wal), 0u) << "the flush checkpointed the log into the file";
  EXPECT_FALSE(pending_portfolio_flush_token(app).has_value());

  // The next change after the flush starts a new timer.
  schedule_portfolio_flush_after_change(app, "delete_item");
  // Tokens grow from timer to timer, so a new timer can be told from one that has fired.
  EXPECT_GT(pending(), token);
  EXPECT_TRUE(events_named(std::string(records::kPortfolioActionErrorEvent.name)).empty());
}

TEST_F(FlushSchedule, OrdinaryFailureIsRetriedAfterOneAndThreeSecondsThenReportedAsRetryable) {
  LogCapture logs;
  // No portfolio is set active here, so the flush has to resolve the data folder and fails there.
  make_flush_fail();
  schedule_portfolio_flush_after_change(app, "save_quote");
  const std::string token = std::to_string(pending());
  const std::string attempt_prefix = "portfolio_flush_timer: attempt ";
  const std::string failed_prefix = "portfolio_flush_timer: flush failed token=" + token;

  // The timer fires at 300 s and makes the first attempt at once. The second follows at 301 s and
  // the third at 304 s, and the steps below stop 1 ms before each of them.
  advance(300s);
  auto attempts = logs.with_prefix(warn, attempt_prefix);
  ASSERT_EQ(attempts.size(), 1u);
  EXPECT_EQ(attempts[0], "portfolio_flush_timer: attempt 1 failed token=" + token +
                             " error=failed to resolve app data dir: no data folder, retrying in 1s");
  advance(999ms);
  EXPECT_EQ(logs.with_prefix(warn, attempt_prefix).size(), 1u);
  advance(1ms);
  attempts = logs.with_prefix(warn, attempt_prefix);
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(attempts[1], "portfolio_flush_timer: attempt 2 failed token=" + token +
                             " error=failed to resolve app data dir: no data folder, retrying in 3s");
  advance(2999ms);
  EXPECT_TRUE(logs.with_prefix(warn, failed_prefix).empty());
  EXPECT_TRUE(events_named(std::string(records::kPortfolioActionErrorEvent.name)).empty());
  advance(1ms);
  // The third failure is not logged as an attempt to be retried. It gives the final "flush failed"
  // line instead, so this count stays at 2.
  EXPECT_EQ(logs.with_prefix(warn, attempt_prefix).size(), 2u);
  auto final_lines = logs.with_prefix(warn, failed_prefix);
  ASSERT_EQ(final_lines.size(), 1u);
  EXPECT_TRUE(final_lines[0].ends_with(" error=failed to resolve app data dir: no data folder")) << final_lines[0];

  // A further minute brings neither a fourth attempt nor a second event.
  advance(60s);
  auto events = events_named("menu:portfolio-action-error");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(
      events[0].payload_json,
      R"({"action":"flush","message":"failed to resolve app data dir: no data folder","retryable":true,"kind":"other","path":null})");
}

TEST_F(FlushSchedule, CorruptedFileGetsOneAttemptAndIsNotRetryable) {
  LogCapture logs;
  auto path = dir("docs") / "Broken.ztvdb";
  testing::make_unrecoverable_portfolio(path);
  set_active(path);
  schedule_portfolio_flush_after_change(app, "save_item");
  advance(300s);
  // Longer than the waits of 1 s and 3 s together, so a retry would have shown up by now.
  advance(10s);
  EXPECT_TRUE(logs.with_prefix(warn, "portfolio_flush_timer: attempt ").empty());
  EXPECT_EQ(logs.with_prefix(warn, "portfolio_flush_timer: flush failed token=").size(), 1u);
  auto events = events_named("menu:portfolio-action-error");
  ASSERT_EQ(events.size(), 1u);
  auto payload = nlohmann::json::parse(events[0].payload_json);
  EXPECT_EQ(payload["action"], "flush");
  EXPECT_EQ(payload["retryable"], false);
  // rfind with position 0 tests whether the message starts with this text; what follows the path
  // is left open.
  EXPECT_EQ(payload["message"].get<std::string>().rfind("portfolio database is corrupted at '" + path.string() + "'", 0), 0u)
      << payload["message"];  // The page offers the repair by the kind and the file, not by the wording.
  EXPECT_EQ(payload["kind"], "damaged");
  EXPECT_EQ(payload["path"], path.string());
}

TEST_F(FlushSchedule, ClearingWithAnotherTokenLeavesThePendingTimer) {
  LogCapture logs;
  schedule_portfolio_flush_after_change(app, "save_item");
  const auto token = pending();
  // token + 1 stands for a timer other than the pending one. The comparison keeps a late callback
  // from clearing a timer that was started after its own.
  clear_pending_portfolio_flush_timer_if_current(app, token + 1, "timer fired");
  EXPECT_EQ(pending(), token);
  EXPECT_TRUE(logs.with_prefix(info, "portfolio_flush_timer: cleared").empty());
  // The return value tells whether there was a timer to cancel, so a second call gives false.
  EXPECT_TRUE(cancel_pending_portfolio_flush_timer(app, "test"));
  EXPECT_FALSE(cancel_pending_portfolio_flush_timer(app, "test")) << "nothing left to cancel";
  EXPECT_EQ(timers->pending_count(), 0u);
}

TEST_F(FlushSchedule, SuccessfulFlushBeforeAnActionCancelsThePendingTimer) {
  LogCapture logs;
  auto path = active_with_pending_wal();
  schedule_portfolio_flush_after_change(app, "save_item");
  const auto token = pending();
  // Still 200 s before the timer is due, so the flush below comes from the action and not from the
  // timer.
  advance(100s);
  EXPECT_TRUE(ensure_flushed_before_action(app, "opening another portfolio"));
  EXPECT_TRUE(logs.has(
      info, "portfolio_flush_timer: cancelled token=" + std::to_string(token) + " reason='opening another portfolio'"));
  EXPECT_TRUE(app.dialogs().empty());
  EXPECT_EQ(size_or_zero(testing::with_suffix(path, "-wal")), 0u);
  // Goes well past the 300 s at which the timer would have been due.
  advance(600s);
  EXPECT_TRUE(logs.with_prefix(info, "portfolio_flush_timer: fired").empty()) << "the cancelled timer never fires";
}

TEST_F(FlushSchedule, YesThreeTimesThenNoMakesFourAttemptsAndGoesOn) {
  LogCapture logs;
  make_flush_fail();
  // The answers are used up in order, one for each dialog: the first attempt and three retries all
  // fail, and the "no" ends the loop.
  for (const char* answer : {"yes", "yes", "yes", "no"}) app.queue_answer(answer);
  // True means the action may go on, not that the data was flushed.
  EXPECT_TRUE(ensure_flushed_before_action(app, "saving portfolio"));
  auto dialogs = message_dialogs();
  ASSERT_EQ(dialogs.size(), 4u) << "one dialog per failed attempt";
  EXPECT_EQ(dialogs[0].message.title, "Flush Portfolio Data Failed");
  EXPECT_EQ(dialogs[0].message.message,
            "Failed to flush portfolio data before saving portfolio.\n\nError: failed to resolve app data dir: no data "
            "folder\n\nChoose Yes to retry, No to continue anyway, or Cancel to abort.");
  EXPECT_EQ(dialogs[0].message.level, MessageLevel::warning);
  EXPECT_EQ(dialogs[0].message.buttons, MessageButtons::yes_no_cancel);
  EXPECT_TRUE(logs.has(warn,
                       "continuing 'saving portfolio' despite portfolio flush failure: failed to resolve app "
                       "data dir: no data folder"));
}

// Cancel stops the action; the timer it had cancelled is started again, so the changes it was to
// flush still reach the disk.
TEST_F(FlushSchedule, CancelStopsTheActionAndReschedulesTheCancelledTimer) {
  LogCapture logs;
  schedule_portfolio_flush_after_change(app, "save_transaction");
  const auto first = pending();
  // Set only after scheduling, so a timer is pending when the flush for the action fails.
  make_flush_fail();
  app.queue_answer("cancel");
  EXPECT_FALSE(ensure_flushed_before_action(app, "compacting portfolio"));
  EXPECT_TRUE(
      logs.has(info, "portfolio_flush_timer: cancelled token=" + std::to_string(first) + " reason='compacting portfolio'"));
  const auto second = pending();
  // The timer is a new one with its own token and the full 300 s ahead of it, but it keeps the
  // reason of the original change.
  EXPECT_NE(second, first);
  EXPECT_TRUE(logs.has(info, "portfolio_flush_timer: scheduled token=" + std::to_string(second) +
                                 " reason='save_transaction' delay_secs=300"));
  advance(300s);
  EXPECT_TRUE(logs.has(info, "portfolio_flush_timer: fired token=" + std::to_string(second) + " reason='save_transaction'"));

  // Without a pending timer, Cancel schedules nothing.
  cancel_pending_portfolio_flush_timer(app, "test");
  // Outlasts the retries, after 1 s and 3 s, of the timer that has just fired, so they cannot blur
  // the last check.
  advance(10s);
  app.queue_answer("cancel");
  EXPECT_FALSE(ensure_flushed_before_action(app, "compacting portfolio"));
  EXPECT_FALSE(pending_portfolio_flush_token(app).has_value());
}

// The corruption dialog lets the action go on, and says the file was removed from automatic start-up
// only when the failure really cleared it from the settings.
TEST_F(FlushSchedule, CorruptionDialogSaysWhatHappenedToTheFile) {
  // The dialog text is this lead, the error itself, the advice and, only if the settings were
  // cleared, the sentence about removal.
  const std::string lead = "The active portfolio file is corrupted and cannot be read or saved.\n\n";
  const std::string advice = "\n\nPlease open a different portfolio or restore from a backup.";
  const std::string removed = " The corrupted file has been removed from automatic startup to prevent a load loop.";

  // Given up by the recovery: cleared from the settings.
  auto given_up = dir("docs") / "GivenUp.ztvdb";
  testing::make_unrecoverable_portfolio(given_up);
  set_active(given_up);
  // The dialog has only an OK button: there is nothing to choose, and the action goes on.
  EXPECT_TRUE(ensure_flushed_before_action(app, "closing the application"));
  auto dialogs = message_dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].message.title, "Portfolio File Corrupted");
  EXPECT_EQ(dialogs[0].message.level, MessageLevel::error);
  EXPECT_EQ(dialogs[0].message.buttons, MessageButtons::ok);
  EXPECT_EQ(dialogs[0].message.message.rfind(lead + "portfolio database is corrupted at '" + given_up.string(), 0), 0u);
  EXPECT_TRUE(dialogs[0].message.message.ends_with(advice + removed)) << dialogs[0].message.message;
  EXPECT_NE(current_settings().last_portfolio_path, given_up.string());

  // Not recovered because the file is in use here: it stays the last portfolio, so nothing was removed.
  auto in_use = dir("docs") / "InUse.ztvdb";
  testing::make_broken_schema_portfolio(in_use);
  set_active(in_use);
  // An open connection in this process is what keeps the recovery from going ahead, so the file
  // stays where it is and the settings are left alone.
  auto holder = db::Connection::open(in_use, db::OpenMode::kReadOnly);
  ASSERT_TRUE(holder);
  EXPECT_TRUE(ensure_flushed_before_action(app, "closing the application"));
  dialogs = message_dialogs();
  // The first dialog is still in the list, so the new one is at index 1.
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1].message.title, "Portfolio File Corrupted");
  EXPECT_EQ(dialogs[1].message.message.find(removed), std::string::npos) << dialogs[1].message.message;
  EXPECT_NE(dialogs[1].message.message.find(advice), std::string::npos);
  EXPECT_EQ(current_settings().last_portfolio_path, in_use.string());
}

// A file of a layout this program refuses is an ordinary flush failure, even when the refusal quotes
// an item whose symbol reads like damage: it is offered for a retry and stays the last portfolio.
TEST_F(FlushSchedule, RefusedFileIsNeverReportedAsCorrupted) {
  auto path = dir("docs") / "Old.ztvdb";
  std::filesystem::create_directories(path.parent_path());
  {
    // Opened in a scope of its own, so the connection is closed before the file's bytes are read
    // and the flush runs.
    auto old = db::Connection::open(path, db::OpenMode::kReadWriteCreate);
    ASSERT_TRUE(old);
    // Item id 1 belongs to the system item CASH, so this row makes the program refuse the file.
    // The refusal quotes the symbol, and a plain search for "malformed" would mistake that for
    // damage.
    testing::exec(*old,
                  "CREATE TABLE items (id INTEGER PRIMARY KEY, symbol TEXT NOT NULL, name TEXT NOT NULL, "
                  "category TEXT NOT NULL); INSERT INTO items VALUES (1, 'MALFORMED-X', 'Malformed Inc', 'stock')");
  }
  set_active(path);
  // Compared again at the end to show that a refused file is not written to.
  const std::string before = testing::file_bytes(path);
  app.queue_answer("no");
  EXPECT_TRUE(ensure_flushed_before_action(app, "saving portfolio"));
  auto dialogs = message_dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].message.title, "Flush Portfolio Data Failed");
  EXPECT_EQ(dialogs[0].message.message,
            "Failed to flush portfolio data before saving portfolio.\n\nError: unsupported portfolio: item id 1 is "
            "reserved for the system item CASH but holds the item 'MALFORMED-X'\n\nChoose Yes to retry, No to "
            "continue anyway, or Cancel to abort.");
  EXPECT_EQ(current_settings().last_portfolio_path, path.string());
  EXPECT_EQ(testing::file_bytes(path), before);
}

TEST_F(FlushSchedule, ManualRetryCancelsThePendingTimerAndFlushesAtOnce) {
  LogCapture logs;
  auto path = active_with_pending_wal();
  schedule_portfolio_flush_after_change(app, "save_item");
  const auto token = pending();
  // Flushes within the call: time is not advanced, yet the log is empty afterwards.
  EXPECT_TRUE(retry_portfolio_flush(app));
  EXPECT_TRUE(logs.has(info, "portfolio_flush_timer: cancelled token=" + std::to_string(token) +
                                 " reason='manual retry after flush failure'"));
  EXPECT_EQ(size_or_zero(testing::with_suffix(path, "-wal")), 0u);

  make_flush_fail();
  auto s = current_settings();
  // With the last path set, the flush would use that file. Clearing it sends the lookup to the
  // data folder, which now fails.
  s.last_portfolio_path.reset();
  ASSERT_TRUE(settings::write_settings(app, s));
  auto failed = retry_portfolio_flush(app);
  // The error comes back to the caller directly, with no advance() for the waits of the background
  // schedule.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "failed to resolve app data dir: no data folder");
}

}  // namespace
}  // namespace zentrova::session
