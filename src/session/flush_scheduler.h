#pragma once
// When the active portfolio is flushed to disk: the delayed background flush after a change (one
// pending timer, up to three attempts, an event to the interface when all of them failed), the
// foreground flush before an action that leaves or closes the active portfolio (with its dialogs),
// and the one lock that serialises every flush (all of it state of the session context).
//
// Every delay runs on async::timers(), so tests drive the schedule with async::ManualTimers.
// Log target "app_lib::portfolio_ops".
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "session/context.h"

namespace zentrova::session {

// Delay from the first change since the last flush to the background flush.
inline constexpr std::chrono::seconds kPortfolioFlushDelay{300};
// Attempts of one background flush, and the waits after the first and second failed attempt.
inline constexpr int kPortfolioFlushAttempts = 3;
inline constexpr std::array<std::chrono::seconds, 2> kPortfolioFlushRetryWaits{std::chrono::seconds{1},
                                                                               std::chrono::seconds{3}};

// The event of a background flush whose attempts all failed; its payload is a
// PortfolioActionErrorMenuPayload with the action "flush".

// Starts the background flush timer unless one is pending (then the pending one keeps its deadline
// and only a "keeping existing" line is written). `reason` names the change, for the log. Never
// fails and never blocks on a flush. The context aborts a pending timer when it is destroyed.
void start_portfolio_flush_timer(Context& app, std::string_view reason);

// Aborts the pending timer, if any, before it fires; a timer that has fired finishes on its own.
// Answers true when a pending timer was aborted.
bool cancel_pending_portfolio_flush_timer(Context& app, std::string_view reason);

// Empties the slot without aborting the task when it still holds the timer with this token.
void clear_pending_portfolio_flush_timer_if_current(Context& app, std::uint64_t token, std::string_view reason);

// The token of the pending timer, if one is pending.
std::optional<std::uint64_t> pending_portfolio_flush_token(Context& app);

// Flushes the active portfolio now, on the calling thread, under the context's flush lock
// (waiting for a flush in progress). Error: the path resolution's, the open's (corruption included)
// or flush_database_file's text, unchanged.
[[nodiscard]] Status flush_active_portfolio_to_disk(Context& app);

// Emits "menu:portfolio-action-error" with the action "flush"; a failed emit is only logged.
void emit_portfolio_flush_action_error(Context& app, std::string_view message, bool retryable);

// The flush before an action ("creating a new portfolio", "opening another portfolio", "saving
// portfolio", "compacting portfolio", "closing the application"): cancels the pending timer and
// flushes in the foreground until it succeeds or the user decides. A corrupted file shows one error
// dialog and lets the action go on; any other failure asks Yes (retry) / No (go on) / Cancel (stop).
// Answers true to go on with the action, false to stop it. When stopped, a timer that was pending is
// started again, so unflushed changes still reach the disk. Runs dialogs on the calling thread.
bool ensure_flushed_before_action(Context& app, std::string_view action);

// The interface's retry after a failed background flush: cancels the pending timer and flushes now.
[[nodiscard]] Status retry_portfolio_flush(Context& app);

}  // namespace zentrova::session
