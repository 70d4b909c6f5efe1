#pragma once
// Which portfolio file is active, and actions on the active file as a whole: activation, new, open,
// open recent, save as, compaction and the active path.
//
// The active portfolio is the file this session opened (Context::held_portfolio_path), not an open
// connection; the settings record it as `lastPortfolioPath`, first in the recent list, for the next
// start. Only these actions (and an open request) change it: another process that writes the
// settings (a command-line run) changes the recent list, never the file this session works on.
// The actions run on the main thread; their file dialogs come first, then the flush
// before the action (flush_scheduler.h). A cancelled dialog or a stopped flush answers nothing
// (JSON null), never an error. Each action that switched files rebuilds the menu (a failed rebuild
// is only logged) and emits "menu:portfolio-changed".
//
// Log target "app_lib::portfolio_ops".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/files.h"  // path_text
#include "base/result.h"
#include "session/context.h"
#include "records/payload_records.h"

namespace zentrova::session {

// Beginning of the error text of an action on a file that does not exist.
inline constexpr std::string_view kPortfolioFileMissingPrefix = "portfolio file does not exist: ";
// Beginning of the error text of a file that exists but could not be activated: the path follows,
// then ": " and the cause.
inline constexpr std::string_view kOpenFailedPrefix = "failed to open portfolio file ";

// True when an activation's error says the file is held by another program (the busy text): the
// file is healthy, so it stays in the recent list and is offered again.
bool activation_failed_busy(std::string_view error);

// True when an activation's error leaves the file in the recent list: it was only busy, or it is
// damaged (error_reply's kind damaged), which a repair from the recent entry may still mend.
bool activation_keeps_recent_entry(std::string_view error);

// Deletes the hidden work file (and its companions) of a Save As or a new portfolio that was cut
// short, as noted in the data folder, and forgets the note. Called at the start of every Save As and
// of every interactive start. Failures are ignored.
void remove_stale_save_work(Context& app);

// Makes a file the active portfolio: records it first in the recent list, opens that file (with the
// automatic recovery), merges its server snapshot into the shared lists, seeds the system items,
// initialises the cash history when empty and stores a total snapshot; then rewrites the file's
// server snapshot, holds the file as the session's active portfolio and clears the quote-metrics
// cache. Any failure after the settings were written puts the previous settings back (server lists
// already merged stay) and leaves the previously active file active: a file that cannot be opened
// is never replaced by another one. Rebuilds no menu and emits no event. Empties the pending launch
// path (startup_plan.h): an activation supersedes a request still waiting there.
// Errors: the settings write's or the open's text (a damaged file: "portfolio database is corrupted
// at '<path>': ..."), for a file another program holds locked (while it is read, or when one of the
// writes below finds its lock taken) the busy text of portfolio::portfolio_read_error ("The
// portfolio file is busy: ..."), "failed to seed system
// items: ", "failed to initialize CASH quote history: ", "failed to refresh TOTAL snapshot: " + cause.
[[nodiscard]] Status activate_portfolio_path(Context& app, std::string_view path);

// Removes every recent entry equal to the path; when it was the last portfolio, the first remaining
// entry (or none) takes its place. Writes and rebuilds the menu only when something changed.
// Failures are only logged.
void remove_recent_portfolio_entry(Context& app, std::string_view path);

// Empties the portfolio file at `path` (all rows but the server snapshot), seeds the system items,
// initialises the cash history and stores a total snapshot, clears the quote-metrics cache and
// schedules a background flush. Works on the file named, never on whatever is active.
[[nodiscard]] Status reset_system_items_for_new_portfolio(Context& app, const std::filesystem::path& path);

// Asks for a file, flushes, builds the new portfolio under a temporary name beside the chosen one and
// renames it into place only when it is complete, so an existing file there is replaced only by a
// finished portfolio. Then makes it active, rebuilds the menu, emits the event and prints
// "[app_lib::portfolio_ops][INFO] new_portfolio: created portfolio at <path>" on standard output.
[[nodiscard]] Result<std::optional<std::string>> new_portfolio(Context& app);

// Asks for a file, flushes, activates it. Error for a missing file: "portfolio file does not exist: "
// + path; an activation failure: "failed to open portfolio file <path>: " + cause.
[[nodiscard]] Result<std::optional<std::string>> open_portfolio(Context& app);

// As open_portfolio without the dialog; a missing file or a failed activation also removes the path
// from the recent list, unless the file was only busy or is damaged (activation_keeps_recent_entry).
[[nodiscard]] Result<std::optional<std::string>> open_recent_portfolio(Context& app, std::string_view path);

// Asks for a destination, flushes, compacts the active file and copies it there with the online
// backup (into a temporary file renamed into place, so the destination is complete or untouched),
// then activates the copy. A destination that is the active file itself is only flushed and answered.
[[nodiscard]] Result<std::optional<std::string>> save_portfolio_as(Context& app);

// Flushes, then compacts the active file in place and reports its size before and after.
[[nodiscard]] Result<std::optional<records::CompactPortfolioResult>> compact_active_portfolio(Context& app);

// The report of the salvage that made the active portfolio file, taken (a second call answers null
// until the next salvage); null when there was none: the automatic one that replaced the file when
// it was last opened, or the repair that wrote it.
[[nodiscard]] Result<std::optional<records::PortfolioSalvageReport>> take_portfolio_salvage_report(Context& app);

// The active portfolio's path as text: the held file even while it is missing.
[[nodiscard]] Result<std::string> get_portfolio_path(Context& app);

// Why the active portfolio cannot be written, as the last opening of it found: the text every write
// to it fails with (portfolio::kReadOnlyLead ...); null when that opening could write it, or before
// the first one.
[[nodiscard]] Result<std::optional<std::string>> get_portfolio_read_only(Context& app);

}  // namespace zentrova::session
