#pragma once
// Internals shared by the implementation files of the SQLite layer (statement.cpp, connection.cpp,
// transaction.cpp, backup.cpp). Nothing outside them includes this header.
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "db/registry.h"
#include "db/sqlite_db.h"

namespace zentrova::db {

// The failure of a call that returned `rc`: the connection's message when it has one. A write to a
// file opened read only fails with the text its owner gave (registry.h, set_read_only_text).
inline Error error_of(sqlite3* db, int rc) {
  if (db != nullptr && (rc & 0xff) == SQLITE_READONLY) {
    const char* file = sqlite3_db_filename(db, "main");
    if (file != nullptr && *file != '\0') {
      if (auto text = read_only_text(database_path_key(file))) return sqlite_error(rc, std::move(*text));
    }
  }
  if (db != nullptr && sqlite3_errcode(db) != SQLITE_OK) {
    const char* msg = sqlite3_errmsg(db);
    if (msg != nullptr && *msg != '\0') return sqlite_error(rc, msg);
  }
  return sqlite_error(rc, sqlite3_errstr(rc));
}

// Every use of a closed (or moved-from) connection fails with this instead of reaching SQLite.
inline Error closed_connection() { return Error(ErrorKind::kMisuse, 0, "connection is closed"); }

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct Statement::CacheSlot {
  sqlite3_stmt* stmt = nullptr;
  bool in_use = false;
};

struct Connection::Impl {
  sqlite3* db = nullptr;
  std::filesystem::path path;
  std::string key;
  std::shared_ptr<std::recursive_mutex> write_mutex;
  std::shared_ptr<std::atomic<std::uint64_t>> change_generation;
  // sqlite3_total_changes64 at this connection's last commit that changed rows: a commit that
  // changed none (an INSERT ... DO NOTHING, an UPDATE that matched nothing) leaves the generation.
  std::int64_t changes_at_last_commit = 0;
  std::unordered_map<std::string, Statement::CacheSlot, StringHash, std::equal_to<>> cache;
  int busy_timeout = 0;
  BusyWait busy_wait = BusyWait::kFull;
  std::uint64_t busy_waits = 0;
  std::shared_ptr<BusyState> busy_state;
  int savepoint_depth = 0;  // savepoints of this connection now open (they nest strictly)
  bool registered = false;

  // Finalizes the cached statements and closes the handle under the file's write lock.
  ~Impl();
};

}  // namespace zentrova::db
