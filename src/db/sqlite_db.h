#pragma once
// The one place that talks to the SQLite C library: connections, statements, transactions,
// savepoints and online backups as move-only RAII objects. Every failure is a db::Error (db/error.h)
// whose text is SQLite's own message (sqlite3_errmsg, or sqlite3_errstr of the result code when the
// connection has none) and whose kind and code are those of the result code SQLite returned.
// Destructors never throw.
//
// Objects of this layer are used by one thread at a time (connections are opened without SQLite's
// per-connection mutex). A Statement, Transaction, Savepoint or Backup must not outlive the
// Connection object it was made from. An object used after it ended (a closed or moved-from
// connection, a committed, rolled back or moved-from transaction or savepoint, a moved-from
// statement) fails with an error of kind kMisuse and changes nothing; it never reaches SQLite with a
// dangling handle.
//
// One header per concept: statement.h, connection.h, transaction.h (with the write lock and
// savepoints) and backup.h; this one includes them all.
#include "db/backup.h"
#include "db/connection.h"
#include "db/error.h"
#include "db/statement.h"
#include "db/transaction.h"
