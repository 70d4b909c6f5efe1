/*
 * Wraps one prepared SQLite statement: values are bound, step() moves to a row, and the column
 * readers take values out until step() answers false. SQLite's return codes become errors through
 * failure(). The strict reads check the stored type before they touch the value, then build on the
 * plain column readers. At the end release() hands the statement back to its cache slot or
 * finalizes it.
 */
#include "db/statement.h"

#include <fmt/format.h>

#include <cmath>

#include "db/sqlite_internal.h"
#include "db/stored_values.h"

namespace zentrova::db {
namespace {

const char* kind_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

// The source is emptied because both objects would otherwise release the same statement: a double
// finalize, or a slot marked free while this object still uses it.
Statement::Statement(Statement&& other) noexcept
    : m_stmt(other.m_stmt), m_db(other.m_db), m_slot(other.m_slot), m_held_at(other.m_held_at) {
  other.m_stmt = nullptr;
  other.m_db = nullptr;
  other.m_slot = nullptr;
  other.m_held_at = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The old statement goes first, while m_stmt and m_slot still describe it; overwriting them
    // would leak it or leave its slot in use.
    release();
    m_stmt = other.m_stmt;
    m_db = other.m_db;
    m_slot = other.m_slot;
    m_held_at = other.m_held_at;
    other.m_stmt = nullptr;
    other.m_db = nullptr;
    other.m_slot = nullptr;
    other.m_held_at = nullptr;
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() noexcept {
  if (m_stmt == nullptr) return;
  if (m_slot != nullptr) {
    // Reset and clearing come before in_use turns false. sqlite3_reset alone keeps the bindings,
    // so a parameter the next user leaves unbound would run with the old value.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    m_slot->in_use = false;
  } else {
    sqlite3_finalize(m_stmt);
  }
  m_stmt = nullptr;
  m_slot = nullptr;
}

// After a move m_db is null, and error_of then falls back to SQLite's general text for the code.
Error Statement::failure(int rc) const { return error_of(m_db, rc); }

Status Statement::bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(m_stmt, index, value);
  if (rc != SQLITE_OK) return fail(failure(rc));
  return {};
}

Status Statement::bind(int index, double value) {
  // SQLite would keep an infinity, and a NaN as NULL: neither is a value this program stores.
  if (!std::isfinite(value)) return fail(Error(fmt::format("a value to store is not a finite number ({})", value)));
  int rc = sqlite3_bind_double(m_stmt, index, value);
  if (rc != SQLITE_OK) return fail(failure(rc));
  return {};
}

Status Statement::bind(int index, std::string_view value) {
  // An empty view may carry no pointer at all, which SQLite would store as NULL instead of "".
  const char* data = value.data() != nullptr ? value.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes before it returns, so the view need not outlive
  // this call.
  int rc = sqlite3_bind_text64(m_stmt, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return fail(failure(rc));
  return {};
}

Status Statement::bind(int index, std::nullptr_t) {
  int rc = sqlite3_bind_null(m_stmt, index);
  if (rc != SQLITE_OK) return fail(failure(rc));
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(m_stmt);
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
    // A statement that holds a transaction of the file found it readable: it is no longer held.
    if (m_held_at != nullptr && m_held_at->load(std::memory_order_relaxed) != 0 &&
        sqlite3_txn_state(m_db, "main") != SQLITE_TXN_NONE) {
      // A step that left no transaction on main, such as SELECT 1 on an otherwise idle connection,
      // proves nothing about the file and does not get here.
      m_held_at->store(0, std::memory_order_relaxed);
    }
    return rc == SQLITE_ROW;
  }
  // The error is built before the reset, while the connection's message belongs to this failure.
  // The reset then ends the failed run, so the statement can be bound and run again.
  Error error = failure(rc);
  sqlite3_reset(m_stmt);
  return fail(std::move(error));
}

// The statement is not reset after its last step, so reset() has to come before new values are
// bound.
Status Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return fail(r.error());
    if (!*r) return {};
  }
}

void Statement::reset() { sqlite3_reset(m_stmt); }


ColumnType Statement::column_type(int column) const {
  switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER: return ColumnType::kInteger;
    case SQLITE_FLOAT: return ColumnType::kReal;
    case SQLITE_TEXT: return ColumnType::kText;
    case SQLITE_BLOB: return ColumnType::kBlob;
    default: return ColumnType::kNull;
  }
}

std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(m_stmt, column); }
double Statement::column_double(int column) const { return sqlite3_column_double(m_stmt, column); }

std::string Statement::column_text(int column) const {
  // Text first, length second: sqlite3_column_text may convert the value (an integer 42 to "42"),
  // and sqlite3_column_bytes then counts the bytes of that result.
  const unsigned char* p = sqlite3_column_text(m_stmt, column);
  if (p == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)));
}

std::string_view Statement::column_text_view(int column) const {
  const unsigned char* p = sqlite3_column_text(m_stmt, column);
  if (p == nullptr) return {};
  return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column))};
}

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(m_stmt, column);
  return name != nullptr ? name : "";
}

Error Statement::unusable_error(int column, std::string_view value) const {
  return Error(ErrorKind::kUnusableValue, 0,
               fmt::format("unusable stored value {} at index: {}, name: {}", value, column, column_name(column)));
}

std::string Statement::type_error(int column) const {
  return fmt::format("invalid column type {} at index: {}, name: {}", kind_name(sqlite3_column_type(m_stmt, column)), column,
                     column_name(column));
}

Result<std::int64_t> Statement::read_integer(int column) const {
  // SQLite would convert silently, reading the text 'abc' as 0, so the type is checked before the
  // value is fetched.
  if (sqlite3_column_type(m_stmt, column) != SQLITE_INTEGER) return fail(type_error(column));
  return column_int64(column);
}

Result<std::int64_t> Statement::read_time(int column) const {
  auto value = read_integer(column);
  // A type error skips this check and is returned as it is. 253402300799 still passes; a time in
  // milliseconds such as 1700000000000 lies beyond it and fails.
  if (value && !usable_time(*value)) return fail(unusable_error(column, fmt::format("{}", *value)));
  return value;
}

Result<double> Statement::read_real(int column) const {
  int type = sqlite3_column_type(m_stmt, column);
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return fail(type_error(column));
  const double value = column_double(column);
  if (!usable_number(value)) return fail(unusable_error(column, fmt::format("{}", value)));
  return value;
}

Result<std::string> Statement::read_text(int column) const {
  if (sqlite3_column_type(m_stmt, column) != SQLITE_TEXT) return fail(type_error(column));
  return column_text(column);
}

Result<std::optional<std::int64_t>> Statement::read_optional_integer(int column) const {
  // NULL is the one extra case: a wrong type still fails in the strict read instead of becoming an
  // empty optional.
  if (sqlite3_column_type(m_stmt, column) == SQLITE_NULL) return std::optional<std::int64_t>();
  auto v = read_integer(column);
  if (!v) return fail(v.error());
  return std::optional<std::int64_t>(*v);
}

Result<std::optional<double>> Statement::read_optional_real(int column) const {
  if (sqlite3_column_type(m_stmt, column) == SQLITE_NULL) return std::optional<double>();
  auto v = read_real(column);
  if (!v) return fail(v.error());
  return std::optional<double>(*v);
}

Result<std::optional<std::string>> Statement::read_optional_text(int column) const {
  if (sqlite3_column_type(m_stmt, column) == SQLITE_NULL) return std::optional<std::string>();
  auto v = read_text(column);
  if (!v) return fail(v.error());
  return std::optional<std::string>(std::move(*v));
}

Result<std::string> Statement::read_text(int column, std::size_t limit, std::size_t& stored_bytes) const {
  // Set first, so that a type error also leaves a defined length of 0.
  stored_bytes = 0;
  if (sqlite3_column_type(m_stmt, column) != SQLITE_TEXT) return fail(type_error(column));
  const std::string_view whole = column_text_view(column);
  stored_bytes = whole.size();
  if (whole.size() <= limit) return std::string(whole);
  // whole[end] is the first byte left out, and it exists because the text is longer than the
  // limit. With limit 4 and "abcé" (5 bytes, é being C3 A9), whole[4] is A9, a continuation byte,
  // so end drops to 3, where C3 starts a character: the result is "abc" and stored_bytes is 5.
  std::size_t end = limit;
  // Back to the first byte of the character the bound falls in.
  while (end > 0 && (static_cast<unsigned char>(whole[end]) & 0xC0) == 0x80) --end;
  return std::string(whole.substr(0, end));
}

Result<std::optional<std::string>> Statement::read_optional_text(int column, std::size_t limit,
                                                                 std::size_t& stored_bytes) const {
  stored_bytes = 0;
  if (sqlite3_column_type(m_stmt, column) == SQLITE_NULL) return std::optional<std::string>();
  auto v = read_text(column, limit, stored_bytes);
  if (!v) return fail(v.error());
  return std::optional<std::string>(std::move(*v));
}

}  // namespace zentrova::db
