#pragma once
// Online copies between two Connections through SQLite's backup API.
// The rules of the whole SQLite layer (threads, lifetimes, errors, misuse) are in db/sqlite_db.h.
#include "db/connection.h"
#include "db/error.h"

struct sqlite3_backup;

namespace zentrova::db {

// An online copy of one database into another (both "main"), released on destruction.
class Backup {
 public:
  enum class Step { kMore, kBusy, kDone };
  // Error: the destination connection's message.
  static Result<Backup> start(Connection& destination, Connection& source);

  Backup(Backup&& other) noexcept;
  Backup& operator=(Backup&&) = delete;
  Backup(const Backup&) = delete;
  ~Backup();

  // Copies up to the given number of pages. kBusy: the source or destination was busy or locked,
  // try again later. Error: SQLite's text of the result code.
  Result<Step> step(int pages);

 private:
  explicit Backup(sqlite3_backup* backup) : m_backup(backup) {}
  sqlite3_backup* m_backup = nullptr;
};

}  // namespace zentrova::db
