#pragma once
// A prepared SQLite statement of a Connection (connection.h): binding, stepping and reading columns.
// The rules of the whole SQLite layer (threads, lifetimes, errors, misuse) are in db/sqlite_db.h.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "db/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zentrova::db {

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

  // Parameters are numbered from 1. A text is copied by SQLite; an empty optional binds NULL. A number
  // that is not finite (an overflowed product, a NaN) is refused: "a value to store is not a finite
  // number (inf)", and nothing is bound.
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
  ColumnType column_type(int column) const;
  bool column_is_null(int column) const { return column_type(column) == ColumnType::kNull; }
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;  // NULL reads as ""
  // The same without a copy: valid until the statement steps, resets or reads the column otherwise.
  std::string_view column_text_view(int column) const;
  std::string column_name(int column) const;

  // Strict reads: the column must hold exactly the kind asked for. A real accepts an integer
  // (converted); an optional read accepts NULL. Error: "invalid column type <Kind> at index: <i>,
  // name: <column>". A real must also be finite, and read_time reads an integer that is a usable
  // time (db/stored_values.h); a value that is not fails with kind kUnusableValue: "unusable stored
  // value <value> at index: <i>, name: <column>".
  Result<std::int64_t> read_integer(int column) const;
  Result<std::int64_t> read_time(int column) const;
  Result<double> read_real(int column) const;
  Result<std::string> read_text(int column) const;
  Result<std::optional<std::int64_t>> read_optional_integer(int column) const;
  Result<std::optional<double>> read_optional_real(int column) const;
  Result<std::optional<std::string>> read_optional_text(int column) const;
  // The same keeping at most `limit` bytes: a longer text is cut before the first character that
  // would pass the bound, and `stored_bytes` receives its whole length (of a NULL: 0). The text is
  // copied only up to the bound.
  Result<std::string> read_text(int column, std::size_t limit, std::size_t& stored_bytes) const;
  Result<std::optional<std::string>> read_optional_text(int column, std::size_t limit, std::size_t& stored_bytes) const;

  explicit operator bool() const { return m_stmt != nullptr; }

 private:
  friend class Connection;
  struct CacheSlot;
  Statement(sqlite3_stmt* stmt, sqlite3* db, CacheSlot* slot, std::atomic<std::int64_t>* held_at)
      : m_stmt(stmt), m_db(db), m_slot(slot), m_held_at(held_at) {}
  Error failure(int rc) const;
  std::string type_error(int column) const;
  Error unusable_error(int column, std::string_view value) const;
  void release() noexcept;

  sqlite3_stmt* m_stmt = nullptr;
  sqlite3* m_db = nullptr;
  CacheSlot* m_slot = nullptr;
  std::atomic<std::int64_t>* m_held_at = nullptr;  // the file's held mark (registry.h, BusyState)
};

}  // namespace zentrova::db
