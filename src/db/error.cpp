/*
 * Sorts SQLite result codes by their low byte, the primary code, so extended codes count as their
 * primary.
 */
#include "db/error.h"

#include <sqlite3.h>

namespace zentrova::db {

bool is_too_big(const Error& error) { return (error.code & 0xff) == SQLITE_TOOBIG; }

ErrorKind error_kind_of_code(int sqlite_code) {
  // For example, SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY.
  switch (sqlite_code & 0xff) {
    case SQLITE_CORRUPT: return ErrorKind::kCorrupt;
    case SQLITE_NOTADB: return ErrorKind::kNotADatabase;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ErrorKind::kBusyOrLocked;
    case SQLITE_CONSTRAINT: return ErrorKind::kConstraint;
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN: return ErrorKind::kIo;
    case SQLITE_MISUSE: return ErrorKind::kMisuse;
    // SQLITE_READONLY and SQLITE_TOOBIG also end here; only their own predicates tell them apart.
    default: return ErrorKind::kOther;
  }
}

bool is_read_only_code(int sqlite_code) { return (sqlite_code & 0xff) == SQLITE_READONLY; }

}  // namespace zentrova::db
