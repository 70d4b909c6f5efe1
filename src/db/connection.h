#pragma once
// A connection to one SQLite database file, and the helper that reads one value through it.
// The rules of the whole SQLite layer (threads, lifetimes, errors, misuse) are in db/sqlite_db.h.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "db/error.h"
#include "db/statement.h"

struct sqlite3;

namespace zentrova::db {

enum class OpenMode {
  kReadWriteCreate,  // read and write; a missing file is created
  kReadWrite,        // read and write; a missing file is an error
  kReadOnly,         // read only; a missing file is an error
  // Read only, the file taken as unchanging: no locks, no write-ahead log index read or made. For a
  // file nothing can write (on a read-only file system), where the index of its log cannot be made.
  kImmutable,
};

// How a connection waits on a file that another connection or program holds locked. kFull waits up
// to the busy timeout on every statement. kBriefWhileHeld is for the connections of reads: once a read
// found the file busy (registry.h, BusyState), the reads that follow within kHeldFileSpan try once
// and fail at once with the same busy error, until a statement finds the file readable again. A
// command that writes keeps kFull: a save is never given up to a lock that may be about to go.
enum class BusyWait { kFull, kBriefWhileHeld };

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
  // on, no busy timeout. Counts the connection for its path (see registry.h); waits while
  // another thread recovers that path. Error: SQLite's message ("unable to open database file").
  static Result<Connection> open(const std::filesystem::path& path, OpenMode mode);

  // Runs one or more statements separated by semicolons, in order; stops at the first failure.
  Status exec(std::string_view sql);
  // A fresh statement, finalized when dropped. Only the first statement of the text is prepared.
  Result<Statement> prepare(std::string_view sql);
  // A statement from the connection's cache, prepared once per connection and reused; when the
  // cached one is in use a fresh one is prepared. For statements run many times.
  Result<Statement> cached(std::string_view sql);

  // Waits up to `milliseconds` on a busy file, in steps growing from 1 to 100 ms (as SQLite's own
  // timeout, through a busy handler of this layer: PRAGMA busy_timeout reads 0). 0: no wait.
  Status set_busy_timeout(int milliseconds);
  int busy_timeout() const;
  void set_busy_wait(BusyWait wait);
  // The sleeps this connection took waiting on a busy file.
  std::uint64_t busy_waits() const;
  // Sets the largest text or blob the connection reads, binds or makes (SQLITE_LIMIT_LENGTH) and
  // answers the one before; a larger value fails its statement with "string or blob too big" before
  // anything of it is loaded. Answers -1 on a closed connection.
  int set_length_limit(int bytes);
  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  // True while a transaction is open on the connection.
  bool in_transaction() const;
  // True when the file was opened read only (asked for, or all SQLite could do).
  bool read_only() const;
  // When off, closing the last connection of a file leaves its write-ahead log as it is.
  void set_checkpoint_on_close(bool on);
  // Defensive mode for a file that came from elsewhere: SQLITE_DBCONFIG_DEFENSIVE (no writable schema,
  // no direct page writes) and trusted_schema=OFF (functions with side effects stay out of the file's
  // views, triggers and defaults).
  [[nodiscard]] Status set_defensive();
  // Syncs a file of the connection in full to the storage device. Answers false when SQLite holds
  // no open descriptor for that file.
  Result<bool> sync(SyncTarget target);

  // SQLite's message for the connection's most recent failure.
  std::string error_message() const;
  const std::filesystem::path& path() const;
  // The file's write lock (registry.h).
  std::recursive_mutex& write_mutex() const;

  explicit operator bool() const { return m_impl != nullptr; }
  // Closes now (as the destructor does; SQLite rolls back an open transaction). Afterwards every
  // operation fails with "connection is closed" (kMisuse), the counters answer 0, in_transaction
  // false, path and key "", and a later close does nothing.
  void close() noexcept;

 private:
  friend class Statement;
  friend class Savepoint;
  friend class Backup;
  struct Impl;
  explicit Connection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

// Runs a statement that answers one row and reads its first column as text ("" for NULL).
// Error: SQLite's message; "query returned no rows" when there is no row.
Result<std::string> query_text(Connection& connection, std::string_view sql);

// Binds ?1, ?2, ... to `args` and runs the statement for its effect. `statement` is what
// Connection::prepare or Connection::cached answered. Error: `prefix` + the message of what failed
// (obtaining the statement, binding or running), of the kind of that failure.
template <class... Args>
Status run_statement(Result<Statement> statement, std::string_view prefix, const Args&... args) {
  if (!statement) return fail(with_prefix(prefix, statement.error()));
  if (auto b = statement->bind_all(args...); !b) return fail(with_prefix(prefix, b.error()));
  if (auto r = statement->run(); !r) return fail(with_prefix(prefix, r.error()));
  return {};
}

// As above, with the statement taken from the connection's cache.
template <class... Args>
Status run_statement(Connection& connection, std::string_view sql, std::string_view prefix, const Args&... args) {
  return run_statement(connection.cached(sql), prefix, args...);
}

// True when a declared column type gives the column INTEGER affinity: the type contains "INT" in
// any ASCII letter case.
[[nodiscard]] bool has_integer_affinity(std::string_view declared_type);

}  // namespace zentrova::db
