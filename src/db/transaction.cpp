/*
 * Runs units of writes with the file's mutex taken before SQLite's own BEGIN or SAVEPOINT and
 * given back after the unit ends. A non-null m_connection means the unit is still open: ending it
 * clears the pointer, and a destructor that finds it set rolls back. Savepoint picks its form by
 * whether the connection is already in a transaction, and an empty m_name records that it began
 * its own.
 */
#include "db/transaction.h"

#include "db/sqlite_internal.h"

namespace zentrova::db {

// ---- Transaction -----------------------------------------------------------------------------

Result<Transaction> Transaction::begin(Connection& connection, Kind kind) {
  if (!connection) return fail(closed_connection());
  std::unique_lock<std::recursive_mutex> lock;
  // Taken before BEGIN so that threads sharing the mutex queue here instead of meeting at SQLite's
  // lock. A failed BEGIN frees it on return.
  if (kind == Kind::kImmediate) lock = std::unique_lock(connection.write_mutex());
  auto r = connection.exec(kind == Kind::kImmediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!r) return fail(r.error());
  return Transaction(connection, std::move(lock));
}

Transaction::Transaction(Transaction&& other) noexcept : m_connection(other.m_connection), m_lock(std::move(other.m_lock)) {
  other.m_connection = nullptr;
}

Transaction::~Transaction() {
  if (m_connection != nullptr) (void)rollback();
}

Status Transaction::commit() {
  if (m_connection == nullptr) return fail(Error(ErrorKind::kMisuse, 0, "transaction is not active"));
  auto r = m_connection->exec("COMMIT");
  if (!r) return r;  // still active: the destructor rolls back
  m_connection = nullptr;
  if (m_lock.owns_lock()) m_lock.unlock();
  return {};
}

Status Transaction::rollback() {
  if (m_connection == nullptr) return fail(Error(ErrorKind::kMisuse, 0, "transaction is not active"));
  Status r;
  // SQLite ends a transaction by itself after some errors, such as a full disk; a ROLLBACK would
  // then fail, so it is skipped and the result is success.
  if (m_connection->in_transaction()) r = m_connection->exec("ROLLBACK");
  m_connection = nullptr;
  if (m_lock.owns_lock()) m_lock.unlock();
  return r;
}

// ---- Savepoint -------------------------------------------------------------------------------

Result<Savepoint> Savepoint::begin(Connection& connection) {
  if (!connection) return fail(closed_connection());
  std::unique_lock lock(connection.write_mutex());
  if (!connection.in_transaction()) {
    auto r = connection.exec("BEGIN IMMEDIATE");
    if (!r) return fail(r.error());
    return Savepoint(connection, std::move(lock), std::string());
  }
  // Named by nesting depth, so the few statements involved are prepared once per connection: a bulk
  // store opens one savepoint per row.
  std::string name = "zentrova_sp_" + std::to_string(connection.m_impl->savepoint_depth + 1);
  // In an open transaction the first savepoint is zentrova_sp_1 and one inside it zentrova_sp_2;
  // once that ends, the next reuses zentrova_sp_2. The depth rises only after SAVEPOINT succeeded.
  auto stmt = connection.cached("SAVEPOINT " + name);
  if (!stmt) return fail(stmt.error());
  if (auto r = stmt->run(); !r) return fail(r.error());
  ++connection.m_impl->savepoint_depth;
  return Savepoint(connection, std::move(lock), std::move(name));
}

Savepoint::Savepoint(Savepoint&& other) noexcept
    : m_connection(other.m_connection), m_lock(std::move(other.m_lock)), m_name(std::move(other.m_name)) {
  other.m_connection = nullptr;
}

Savepoint::~Savepoint() {
  if (m_connection != nullptr) (void)rollback();
}

Status Savepoint::release() {
  if (m_connection == nullptr) return fail(Error(ErrorKind::kMisuse, 0, "savepoint is not active"));
  Status r;
  if (m_name.empty()) {
    r = m_connection->exec("COMMIT");
  } else {
    // RELEASE only merges the writes into the enclosing transaction, whose rollback still undoes
    // them.
    auto stmt = m_connection->cached("RELEASE " + m_name);
    r = stmt ? stmt->run() : Status(fail(stmt.error()));
  }
  if (!r) return r;
  if (!m_name.empty()) --m_connection->m_impl->savepoint_depth;
  m_connection = nullptr;
  if (m_lock.owns_lock()) m_lock.unlock();
  return {};
}

Status Savepoint::rollback() {
  if (m_connection == nullptr) return fail(Error(ErrorKind::kMisuse, 0, "savepoint is not active"));
  Status r;
  if (m_connection->in_transaction()) {
    // ROLLBACK TO undoes the writes but leaves the savepoint open, so RELEASE must follow; the
    // other way round the writes would be kept.
    r = m_connection->exec(m_name.empty() ? std::string("ROLLBACK") : "ROLLBACK TO " + m_name + "; RELEASE " + m_name);
  }
  // Lowered even when the statements failed or the transaction was already gone, because this
  // object counts as ended either way.
  if (!m_name.empty() && *m_connection) --m_connection->m_impl->savepoint_depth;
  m_connection = nullptr;
  if (m_lock.owns_lock()) m_lock.unlock();
  return r;
}

}  // namespace zentrova::db
