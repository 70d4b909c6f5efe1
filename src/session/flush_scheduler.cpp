/*
 * Gets changes of the active portfolio onto disk by two routes that meet in one locked flush. In
 * the background, the first change starts a timer; when it fires, it gives up its slot and starts
 * a run in which a failed attempt may schedule the next, ending in a log line or an error event.
 * In the foreground, an action takes the pending timer out, flushes on its own thread and asks the
 * user about a failure. The slot has a mutex apart from the flush lock, so noting a change does
 * not wait for a flush in progress. Tokens tell a fired timer from one started later.
 */
#include "session/flush_scheduler.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "base/async_runtime.h"
#include "base/clock.h"
#include "base/logging.h"
#include "session/active_portfolio.h"
#include "db/recovery.h"
#include "db/store.h"
#include "records/payload_records.h"
#include "settings/settings_store.h"
#include "platform/events.h"
#include "session/error_kind.h"

namespace zentrova::session {
namespace {

constexpr std::string_view kLogTarget = "app_lib::portfolio_ops";

constexpr std::string_view kCorruptedTitle = "Portfolio File Corrupted";
constexpr std::string_view kCorruptedLead = "The active portfolio file is corrupted and cannot be read or saved.\n\n";
constexpr std::string_view kCorruptedAdvice = "\n\nPlease open a different portfolio or restore from a backup.";
constexpr std::string_view kCorruptedRemoved =
    " The corrupted file has been removed from automatic startup to prevent a load loop.";
constexpr std::string_view kFlushFailedTitle = "Flush Portfolio Data Failed";

std::shared_ptr<spdlog::logger> logger() { return log::get(kLogTarget); }

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock().steady_now() - start).count();
}

struct FlushOutcome {
  db::Status status;
  std::optional<std::filesystem::path> path;  // the file the flush was aimed at, once resolved
};

FlushOutcome flush_active_portfolio(Context& app) {
  // Held until the function returns, so resolving the path, opening, flushing and closing form one
  // step that no other flush can interleave with.
  std::lock_guard lock(app.flush_state().flush_lock);
  auto path = active_portfolio_name(app);
  if (!path) return {fail(path.error()), std::nullopt};
  // A file that is not there (a first start's default, a held file removed meanwhile) has nothing to
  // flush, and opening it would leave an empty portfolio in its place.
  std::error_code ec;
  // Only a definite "not there" counts as nothing to flush. When the check itself fails, `ec` is
  // set and the open below goes ahead and reports the real error.
  if (!std::filesystem::exists(*path, ec) && !ec) {
    logger()->debug("flush_portfolio_db: nothing to flush, no file at {}", path->string());
    return {{}, *path};
  }
  auto connection = open_portfolio_db(app);
  if (!connection) return {fail(connection.error()), *path};
  db::Status flushed = db::flush_database_file(*connection, path->string());
  connection->close();
  return {std::move(flushed), *path};
}

// One background flush after its timer fired: attempts 1 to 3, each a task of the blocking pool,
// the waits between them timers of their own, so no thread sleeps.
struct FlushRun {
  // Borrowed, not owned: the run uses the context in each attempt and once more to emit the
  // failure event.
  Context* app = nullptr;
  std::string reason;
  // Serves the log lines only; the slot has let go of this token before the first attempt.
  std::uint64_t token = 0;
  std::chrono::steady_clock::time_point started;
};

void finish_run(const std::shared_ptr<FlushRun>& run, const db::Status& result) {
  if (result) {
    logger()->info("portfolio_flush_timer: flush succeeded token={} duration_ms={}", run->token, elapsed_ms(run->started));
    return;
  }
  logger()->warn("portfolio_flush_timer: flush failed token={} duration_ms={} error={}", run->token,
                 elapsed_ms(run->started), result.error());
  // A corrupted file is reported as not retryable, since another flush would meet the same damage;
  // other failures let the interface offer a retry.
  emit_portfolio_flush_action_error(*run->app, result.error().text(), !db::db_error_is_corruption(result.error()));
}

void run_attempt(const std::shared_ptr<FlushRun>& run, int attempt) {
  db::Status result;
  try {
    result = flush_active_portfolio(*run->app).status;
  } catch (const std::exception& e) {
    // An exception ends the run at once, without the remaining attempts, and is reported like a
    // failed flush.
    finish_run(run, fail(std::string("flush task join error: ") + e.what()));
    return;
  } catch (...) {
    finish_run(run, fail("flush task join error: unknown failure"));
    return;
  }
  // Corruption ends the run on the first attempt that meets it. The attempt limit also guards the
  // index below: attempts 1 and 2 read waits 0 and 1 (1 s and 3 s), and attempt 3 never gets
  // there.
  if (result || db::db_error_is_corruption(result.error()) || attempt >= kPortfolioFlushAttempts) {
    finish_run(run, result);
    return;
  }
  const auto wait = kPortfolioFlushRetryWaits[static_cast<std::size_t>(attempt - 1)];
  logger()->warn("portfolio_flush_timer: attempt {} failed token={} error={}, retrying in {}s", attempt, run->token,
                 result.error(), wait.count());
  // The lambda's copy of `run` keeps it alive between attempts, and the pool thread is free during
  // the wait.
  async::timers().schedule(
      std::chrono::duration_cast<std::chrono::milliseconds>(wait), [run, attempt] { run_attempt(run, attempt + 1); },
      async::Pool::blocking);
}

void timer_fired(Context& app, const std::string& reason, std::uint64_t token) {
  // The slot is emptied before the flush starts, so a change made while it runs finds no pending
  // timer and schedules a flush of its own.
  clear_pending_portfolio_flush_timer_if_current(app, token, "timer fired");
  auto run = std::make_shared<FlushRun>();
  run->app = &app;
  run->reason = reason;
  run->token = token;
  // Set once per run, so the logged duration includes failed attempts and the waits between them.
  run->started = clock().steady_now();
  logger()->info("portfolio_flush_timer: fired token={} reason='{}'", token, reason);
  run_attempt(run, 1);
}

// Takes the pending timer out of the slot and aborts it.
std::optional<PendingFlushTimer> take_and_abort_pending(Context& app, std::string_view reason) {
  std::optional<PendingFlushTimer> taken;
  {
    auto& slot = app.flush_state();
    std::lock_guard lock(slot.timer_mutex);
    // Taking the timer out under the mutex gives it to one caller only; the cancel then happens
    // after the mutex is released. If the timer fires in between, its own clearing finds the slot
    // empty or holding another token and changes nothing.
    taken = std::exchange(slot.pending, std::nullopt);
  }
  if (!taken) return std::nullopt;
  taken->handle->cancel();
  logger()->info("portfolio_flush_timer: cancelled token={} reason='{}'", taken->token, reason);
  return taken;
}

}  // namespace

void start_portfolio_flush_timer(Context& app, std::string_view reason) {
  auto& slot = app.flush_state();
  // Held until the slot is filled, so a callback on another thread waits in the clearing step and
  // then finds its own token there.
  std::lock_guard lock(slot.timer_mutex);
  // Later changes do not push the deadline back: with changes at 0 s and 200 s, one flush at 300 s
  // covers both.
  if (slot.pending) {
    logger()->info("portfolio_flush_timer: keeping existing token={} reason='{}'", slot.pending->token, reason);
    return;
  }
  const std::uint64_t token = ++slot.last_token;
  // The callback runs long after this call, when the caller's view may no longer be valid, so it
  // needs its own copy.
  std::string owned_reason(reason);
  auto handle = async::timers().schedule(
      std::chrono::duration_cast<std::chrono::milliseconds>(kPortfolioFlushDelay),
      [&app, owned_reason, token] { timer_fired(app, owned_reason, token); }, async::Pool::blocking);
  slot.pending = PendingFlushTimer{std::move(handle), token, owned_reason};
  logger()->info("portfolio_flush_timer: scheduled token={} reason='{}' delay_secs={}", token, reason,
                 kPortfolioFlushDelay.count());
}

bool cancel_pending_portfolio_flush_timer(Context& app, std::string_view reason) {
  return take_and_abort_pending(app, reason).has_value();
}

void clear_pending_portfolio_flush_timer_if_current(Context& app, std::uint64_t token, std::string_view reason) {
  auto& slot = app.flush_state();
  std::lock_guard lock(slot.timer_mutex);
  // A different token means the slot was refilled after this timer was taken out; the newer timer
  // must stay.
  if (!slot.pending || slot.pending->token != token) return;
  slot.pending.reset();
  logger()->info("portfolio_flush_timer: cleared token={} reason='{}'", token, reason);
}

std::optional<std::uint64_t> pending_portfolio_flush_token(Context& app) {
  auto& slot = app.flush_state();
  std::lock_guard lock(slot.timer_mutex);
  if (!slot.pending) return std::nullopt;
  return slot.pending->token;
}

// Turns the database error into plain text. Callers in this file that must recognise corruption
// use flush_active_portfolio directly, because they need the error itself.
Status flush_active_portfolio_to_disk(Context& app) { return db::text_result(flush_active_portfolio(app).status); }

void emit_portfolio_flush_action_error(Context& app, std::string_view message, bool retryable) {
  auto emitted = platform::emit(app.platform(), records::kPortfolioActionErrorEvent,
                                action_error("flush", message, retryable));
  if (!emitted) logger()->error("portfolio_flush_timer: failed to emit flush action error event: {}", emitted.error());
}

bool ensure_flushed_before_action(Context& app, std::string_view action) {
  // Kept for the Cancel answer, which uses its reason to start a new timer with a new token and
  // the full delay. If another change has started one meanwhile, that one stays.
  auto cancelled = take_and_abort_pending(app, action);
  for (int attempt = 1;; ++attempt) {
    const auto started = clock().steady_now();
    logger()->trace("ensure_flushed_before_action: start action='{}' attempt={}", action, attempt);
    // Read before each flush, because opening a damaged file can change this setting; the
    // comparison after a failure needs the earlier value.
    const auto last_before = settings::read_settings(app).last_portfolio_path;
    FlushOutcome outcome = flush_active_portfolio(app);
    if (outcome.status) {
      logger()->trace("ensure_flushed_before_action: success action='{}' attempt={} duration_ms={}", action, attempt,
                      elapsed_ms(started));
      return true;
    }
    const db::Error& error = outcome.status.error();
    logger()->trace("ensure_flushed_before_action: failure action='{}' attempt={} duration_ms={} error={}", action, attempt,
                    elapsed_ms(started), error);

    if (db::db_error_is_corruption(error)) {
      logger()->warn("ensure_flushed_before_action: aborting '{}' due to portfolio corruption: {}", action, error);
      // The removal sentence is true only when this failure cleared the file as the last portfolio
      // (the recovery gave it up); a file that is still named there will be offered again.
      const auto last_after = settings::read_settings(app).last_portfolio_path;
      // True when the setting named the file just flushed and now names another or none:
      // "/p/a.ztvdb" before and nothing after gives true, the same path both times gives false.
      // Without a resolved path it is false.
      const bool removed = outcome.path && last_before && *last_before == outcome.path->string() &&
                           (!last_after || *last_after != *last_before);
      platform::MessageDialogOptions dialog;
      dialog.title = std::string(kCorruptedTitle);
      dialog.message = std::string(kCorruptedLead) + error.text() + std::string(kCorruptedAdvice);
      if (removed) dialog.message += kCorruptedRemoved;
      dialog.level = platform::MessageLevel::error;
      dialog.buttons = platform::MessageButtons::ok;
      (void)app.platform().message_dialog(dialog);
      // True here means "go on", not "flushed": blocking the action would keep the user from
      // leaving the damaged file.
      return true;
    }

    platform::MessageDialogOptions dialog;
    dialog.title = std::string(kFlushFailedTitle);
    dialog.message = "Failed to flush portfolio data before " + std::string(action) + ".\n\nError: " + error.text() +
                     "\n\nChoose Yes to retry, No to continue anyway, or Cancel to abort.";
    dialog.level = platform::MessageLevel::warning;
    dialog.buttons = platform::MessageButtons::yes_no_cancel;
    const auto answer = app.platform().message_dialog(dialog);
    // Repeats the whole flush, path and settings included; the number of retries is up to the
    // user.
    if (answer == platform::MessageButton::yes) continue;
    if (answer == platform::MessageButton::no) {
      logger()->warn("continuing '{}' despite portfolio flush failure: {}", action, error);
      return true;
    }
    // Stopped: the changes that the cancelled timer was to flush are still unflushed.
    if (cancelled) start_portfolio_flush_timer(app, cancelled->reason);
    // Any answer but Yes or No ends here and stops the action.
    return false;
  }
}

Status retry_portfolio_flush(Context& app) {
  // The flush below covers the changes the pending timer was waiting for, so leaving it would only
  // flush a second time.
  cancel_pending_portfolio_flush_timer(app, "manual retry after flush failure");
  return flush_active_portfolio_to_disk(app);
}

Context::~Context() {
  (void)cancel_pending_portfolio_flush_timer(*this, "application closed");
  std::shared_ptr<async::TimerHandle> window_timer;
  {
    std::lock_guard lock(m_shell.mutex);
    // Moved out under the shell's mutex and cancelled after it is released, so the cancel never
    // runs with that mutex held.
    window_timer = std::move(m_shell.window_size_timer);
  }
  if (window_timer) (void)window_timer->cancel();
}

void Context::on_portfolio_changed(std::string_view reason) { start_portfolio_flush_timer(*this, reason); }

}  // namespace zentrova::session
