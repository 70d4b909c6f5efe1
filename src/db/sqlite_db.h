#pragma once
// The one place that talks to the SQLite C library: connections, statements, transactions,
// savepoints and online backups as move-only RAII objects. Every failure is an error text built from
// SQLite's own message (sqlite3_errmsg, or sqlite3_errstr of the result code when the connection has
// none). Destructors never throw.
//
// Objects of this layer are used by one thread at a time (connections are opened without SQLite's
// per-connection mutex). A Statement, Transaction, Savepoint or Backup must not outlive the
// Connection it was made from.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_backup;

namespace zentrova::db {

enum class OpenMode {
  kReadWriteCreate,  // read and write; a missing file is created
  kReadWrite,        // read and write; a missing file is an error
  kReadOnly,         // read only; a missing file is an error
};

enum class ColumnType { kInteger, kReal, kText, kBlob, kNull };

class Connection;

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // A cached statement goes back to its connection's cache (reset, bindings cleared); any other is
  // finalized.
  ~Statement();

  // Parameters are numbered from 1. A text is copied by SQLite; an empty optional binds NULL.
  Status bind(int index, std::int64_t value);
  Status bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Status bind(int index, long long value) { return bind(index, static_cast<std::int64_t>(value)); }
  Status bind(int index, double value);
  Status bind(int index, std::string_view value);
  Status bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Status bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Status bind(int index, std::nullptr_t);
  Status bind(int index, std::nullopt_t) { return bind(index, nullptr); }
  template <class T>
  Status bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }

  // Binds ?1, ?2, ... in order.
  template <class... Args>
  Status bind_all(const Args&... args) {
    Status status;
    int index = 0;
    ((status = status ? bind(++index, args) : status), ...);
    return status;
  }

  // Runs to the next row: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps until done, ignoring rows. For statements run for their effect.
  Status run();
  // Makes the statement ready to run again (bindings are kept).
  void reset();

  // Column access after step() answered true. Columns are numbered from 0.
  int column_count() const;
  ColumnType column_type(int column) const;
  bool column_is_null(int column) const { return column_type(column) == ColumnType::kNull; }
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;  // NULL reads as ""
  std::string column_name(int column) const;

  // Strict reads: the column must hold exactly the kind asked for. A real accepts an integer
  // (converted); an optional read accepts NULL. Error: "invalid column type <Kind> at index: <i>,
  // name: <column>".
  Result<std::int64_t> read_integer(int column) const;
  Result<double> read_real(int column) const;
  Result<std::string> read_text(int column) const;
  Result<std::optional<std::int64_t>> read_optional_integer(int column) const;
  Result<std::optional<double>> read_optional_real(int column) const;
  Result<std::optional<std::string>> read_optional_text(int column) const;

  explicit operator bool() const { return m_stmt != nullptr; }

 private:
  friend class Connection;
  struct CacheSlot;
  Statement(sqlite3_stmt* stmt, sqlite3* db, CacheSlot* slot) : m_stmt(stmt), m_db(db), m_slot(slot) {}
  std::string error_text(int rc) const;
  std::string type_error(int column) const;
  void release() noexcept;

  sqlite3_stmt* m_stmt = nullptr;
  sqlite3* m_db = nullptr;
  CacheSlot* m_slot = nullptr;
};

// Files of a connection that SQLite holds open and can sync through its own descriptor (syncing
// through a descriptor of our own would, when closed, drop the POSIX locks SQLite holds on the file).
enum class SyncTarget { kDatabase, kWriteAheadLog };

class Connection {
 public:
  Connection();
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens the database at a path with explicit flags: never a URI (the path is made absolute, so a
  // name beginning with "file:" is an ordinary file), no per-connection mutex, extended result codes
  // on, no busy timeout. Counts the connection for its path (see db_registry.h); waits while
  // another thread recovers that path. Error: SQLite's message ("unable to open database file").
  static Result<Connection> open(const std::filesystem::path& path, OpenMode mode);

  // Runs one or more statements separated by semicolons, in order; stops at the first failure.
  Status exec(std::string_view sql);
  // A fresh statement, finalized when dropped. Only the first statement of the text is prepared.
  Result<Statement> prepare(std::string_view sql);
  // A statement from the connection's cache, prepared once per connection and reused; when the
  // cached one is in use a fresh one is prepared. For statements run many times.
  Result<Statement> cached(std::string_view sql);

  Status set_busy_timeout(int milliseconds);
  int busy_timeout() const;
  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  // True while a transaction is open on the connection.
  bool in_transaction() const;
  // When off, closing the last connection of a file leaves its write-ahead log as it is.
  void set_checkpoint_on_close(bool on);
  // Syncs a file of the connection in full to the storage device. Answers false when SQLite holds
  // no open descriptor for that file.
  Result<bool> sync(SyncTarget target);

  // SQLite's message for the connection's most recent failure.
  std::string error_message() const;
  const std::filesystem::path& path() const;
  // The path key of the file (db_registry.h).
  const std::string& path_key() const;
  // The file's write lock (db_registry.h).
  std::recursive_mutex& write_mutex() const;

  explicit operator bool() const { return m_impl != nullptr; }
  // Closes now (as the destructor does); later calls do nothing.
  void close() noexcept;

 private:
  friend class Statement;
  friend class Savepoint;
  friend class Backup;
  struct Impl;
  explicit Connection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

// True when a declared column type gives the column INTEGER affinity: the type contains "INT" in
// any ASCII letter case.
[[nodiscard]] bool has_integer_affinity(std::string_view declared_type);

// Binds ?1, ?2, ... to `args` and runs the statement for its effect. `statement` is what
// Connection::prepare or Connection::cached answered. Error: `prefix` + the message of what failed
// (obtaining the statement, binding or running).
template <class... Args>
Status run_statement(Result<Statement> statement, std::string_view prefix, const Args&... args) {
  if (!statement) return fail(std::string(prefix) + statement.error());
  if (auto b = statement->bind_all(args...); !b) return fail(std::string(prefix) + b.error());
  if (auto r = statement->run(); !r) return fail(std::string(prefix) + r.error());
  return {};
}

// As above, with the statement taken from the connection's cache.
template <class... Args>
Status run_statement(Connection& connection, std::string_view sql, std::string_view prefix, const Args&... args) {
  return run_statement(connection.cached(sql), prefix, args...);
}

// Holds a file's write lock for the scope (recursive: the same thread may nest it).
class PortfolioWriteLock {
 public:
  explicit PortfolioWriteLock(const Connection& connection) : m_lock(connection.write_mutex()) {}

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

  // Keeps the writes (RELEASE, or COMMIT for an outermost one).
  Status release();
  // Undoes the writes and ends the savepoint.
  Status rollback();

 private:
  Savepoint(Connection& connection, std::unique_lock<std::recursive_mutex> lock, std::string name)
      : m_connection(&connection), m_lock(std::move(lock)), m_name(std::move(name)) {}
  Connection* m_connection = nullptr;
  std::unique_lock<std::recursive_mutex> m_lock;
  std::string m_name;  // empty for an outermost one
};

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

// Runs a statement that answers one row and reads its first column as text ("" for NULL).
// Error: SQLite's message; "query returned no rows" when there is no row.
Result<std::string> query_text(Connection& connection, std::string_view sql);

}  // namespace zentrova::db
