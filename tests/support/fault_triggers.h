#pragma once
// Faults inside the database for tests of all-or-nothing writes: a trigger that aborts a chosen
// statement. Portfolio files holding triggers are refused when opened, so the trigger is installed
// as a TEMP trigger on every connection the process opens while the guard lives (an SQLite
// auto-extension); connections opened before keep none.
//
// Header-only: only suites that link SQLite include it. One guard at a time.
#include <sqlite3.h>

#include <string>

namespace zentrova::testing {

namespace fault_triggers_detail {
inline std::string g_sql;
inline int install(sqlite3* db, char**, const sqlite3_api_routines*) {
  (void)sqlite3_exec(db, g_sql.c_str(), nullptr, nullptr, nullptr);
  return SQLITE_OK;
}
using Entry = void (*)();
inline Entry entry() { return reinterpret_cast<Entry>(&install); }
}  // namespace fault_triggers_detail

class FaultTriggers {
 public:
  // `sql`: one or more "CREATE TEMP TRIGGER … ON main.<table> …" statements.
  explicit FaultTriggers(std::string sql) {
    fault_triggers_detail::g_sql = std::move(sql);
    sqlite3_auto_extension(fault_triggers_detail::entry());
  }
  ~FaultTriggers() { sqlite3_cancel_auto_extension(fault_triggers_detail::entry()); }
  FaultTriggers(const FaultTriggers&) = delete;
  FaultTriggers& operator=(const FaultTriggers&) = delete;
};

}  // namespace zentrova::testing
