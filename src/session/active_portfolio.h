#pragma once
// The active portfolio of the application: which file it is, and connections to it. The session
// context answers portfolio::Context::active_portfolio_path, open_active_portfolio and
// open_portfolio_file with these.
#include <filesystem>

#include "base/result.h"
#include "session/context.h"
#include "db/store.h"
#include "db/sqlite_db.h"

namespace zentrova::session {

// The path of the active portfolio: the file this session holds (Context::held_portfolio_path), or
// before it holds one `lastPortfolioPath`, while that path exists; else "portfolio.ztvdb" in the data
// folder. A vanished `lastPortfolioPath` is cleared from the settings (and its copies from the recent
// list; a failed settings write is ignored). A held file that vanished stays held and is never
// replaced by another: the error is "portfolio file does not exist: <path>" (so nothing is opened or
// created in its place, and the file is worked on again once it is back). Other error: "failed to
// resolve app data dir: ...".
Result<std::filesystem::path> portfolio_db_path(Context& app);

// The file the session works on, for naming it: the held file whether or not it is there now, else
// portfolio_db_path.
Result<std::filesystem::path> active_portfolio_name(Context& app);

// A fresh connection to the active portfolio, ready for use, with the automatic recovery of a
// corrupted file; a file given up as unrecoverable stops being the active portfolio unless the
// settings name another file by then.
// `recovery_report` (optional) receives the report of a salvage that replaced the file. The error
// keeps the db layer's kind (db/error.h), so a corruption is told by db::db_error_is_corruption.
// The connection waits on a busy file as `wait` says (db/connection.h).
db::Result<db::Connection> open_portfolio_db(Context& app,
                                             std::optional<db::AutomaticRecoveryReport>* recovery_report = nullptr,
                                             db::BusyWait wait = db::BusyWait::kFull);

// A fresh connection to `path`, a file that was the active portfolio when the caller began, opened
// like the active one; a file given up as unrecoverable stops being the active portfolio unless the
// settings name another file by then.
db::Result<db::Connection> open_portfolio_db_file(Context& app, const std::filesystem::path& path,
                                                  std::optional<db::AutomaticRecoveryReport>* recovery_report = nullptr,
                                                  db::BusyWait wait = db::BusyWait::kFull);

}  // namespace zentrova::session
