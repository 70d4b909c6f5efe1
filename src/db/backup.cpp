/*
 * Copies the "main" database of one SQLite connection into another in steps, with an object that
 * owns the backup handle and finishes it on destruction. Both connections must stay open until
 * then.
 */
#include "db/backup.h"

#include "db/sqlite_internal.h"

namespace zentrova::db {

Result<Backup> Backup::start(Connection& destination, Connection& source) {
  if (!destination || !source) return fail(closed_connection());
  sqlite3_backup* b = sqlite3_backup_init(destination.m_impl->db, "main", source.m_impl->db, "main");
  // SQLite reports a failed init on the destination connection.
  if (b == nullptr) {
    return fail(sqlite_error(sqlite3_extended_errcode(destination.m_impl->db), sqlite3_errmsg(destination.m_impl->db)));
  }
  return Backup(b);
}

// Clearing the source ensures the handle is finished only once.
Backup::Backup(Backup&& other) noexcept : m_backup(other.m_backup) { other.m_backup = nullptr; }

Backup::~Backup() {
  if (m_backup != nullptr) sqlite3_backup_finish(m_backup);
}

Result<Backup::Step> Backup::step(int pages) {
  int rc = sqlite3_backup_step(m_backup, pages);
  // The low byte is the primary result code, so extended busy and locked codes also give kBusy.
  switch (rc & 0xff) {
    case SQLITE_OK: return Step::kMore;
    case SQLITE_DONE: return Step::kDone;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return Step::kBusy;
    default: return fail(sqlite_error(rc, sqlite3_errstr(rc)));
  }
}

}  // namespace zentrova::db
