#pragma once
// Units of writes on a Connection: the file's write lock, transactions and savepoints.
// The rules of the whole SQLite layer (threads, lifetimes, errors, misuse) are in db/sqlite_db.h.
#include <mutex>
#include <string>

#include "db/connection.h"
#include "db/error.h"

namespace zentrova::db {

// Holds a file's write lock for the scope (recursive: the same thread may nest it).
class DatabaseWriteLock {
 public:
  explicit DatabaseWriteLock(const Connection& connection) : m_lock(connection.write_mutex()) {}

 private:
  std::unique_lock<std::recursive_mutex> m_lock;
};

// A transaction rolled back on destruction unless committed. An immediate transaction holds the
// file's write lock from BEGIN IMMEDIATE until it ends: use it whenever the transaction writes
// (read-then-write included). A deferred one takes no lock and is for reading.
class Transaction {
 public:
  enum class Kind { kDeferred, kImmediate };
  static Result<Transaction> begin(Connection& connection, Kind kind);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  // Ends the transaction. A failed COMMIT leaves it active (the destructor rolls it back); a
  // transaction that already ended (or was moved from) answers "transaction is not active" (kMisuse).
  Status commit();
  Status rollback();
  bool active() const { return m_connection != nullptr; }

 private:
  Transaction(Connection& connection, std::unique_lock<std::recursive_mutex> lock)
      : m_connection(&connection), m_lock(std::move(lock)) {}
  Connection* m_connection = nullptr;
  std::unique_lock<std::recursive_mutex> m_lock;
};

// A unit of writes that either all happen or none: inside a caller's transaction a SAVEPOINT,
// otherwise its own BEGIN IMMEDIATE transaction. Holds the file's write lock while open; rolled back
// on destruction unless released.
class Savepoint {
 public:
  static Result<Savepoint> begin(Connection& connection);

  Savepoint(Savepoint&& other) noexcept;
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  ~Savepoint();

  // Keeps the writes (RELEASE, or COMMIT for an outermost one); a failure leaves it open.
  Status release();
  // Undoes the writes and ends the savepoint.
  // Both answer "savepoint is not active" (kMisuse) once it ended or was moved from.
  Status rollback();

 private:
  Savepoint(Connection& connection, std::unique_lock<std::recursive_mutex> lock, std::string name)
      : m_connection(&connection), m_lock(std::move(lock)), m_name(std::move(name)) {}
  Connection* m_connection = nullptr;
  std::unique_lock<std::recursive_mutex> m_lock;
  std::string m_name;  // empty for an outermost one
};

}  // namespace zentrova::db
