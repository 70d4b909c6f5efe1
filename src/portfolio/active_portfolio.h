#pragma once
// The active portfolio of the application: which file it is, and connections to it.
#include <filesystem>

#include "base/result.h"
#include "platform/platform.h"
#include "db/store.h"
#include "db/sqlite_db.h"

namespace zentrova::portfolio {

// The path of the active portfolio: `lastPortfolioPath` while that path exists, else
// "portfolio.ztvdb" in the data folder. A vanished path is cleared from the settings (and its copies
// from the recent list; a failed settings write is ignored). Error: "failed to resolve app data dir: ...".
Result<std::filesystem::path> portfolio_db_path(platform::Platform& app);

// A fresh connection to the active portfolio, ready for use, with the automatic recovery of a
// corrupted file; a file given up as unrecoverable is cleared as the active portfolio.
// `recovery_report` (optional) receives the report of a salvage that replaced the file. The error
// keeps the db layer's kind (db/error.h), so a corruption is told by db::db_error_is_corruption.
db::Result<db::Connection> open_portfolio_db(platform::Platform& app,
                                     std::optional<db::AutomaticRecoveryReport>* recovery_report = nullptr);

}  // namespace zentrova::portfolio
