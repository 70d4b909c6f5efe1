#pragma once
// What a stored time or number must be for any reader to use it. A portfolio file is also written by
// other programs, so a time column may hold milliseconds, nanoseconds or any 64-bit integer, and a
// number column an infinity (SQLite keeps one; a NaN it stores as NULL). Every reader leaves such a
// row out, as it leaves out a time that is not an integer, and says so in the log once per item
// (SkippedRows); nothing loops over it or refuses the whole file for it.
//
// A usable time is an INTEGER of epoch seconds from 0001-01-01T00:00:00Z to 9999-12-31T23:59:59Z
// (the calendar range of the time texts); a usable number is a finite INTEGER or REAL. The strict
// reads of statement.h (read_time, read_real, read_optional_real) refuse the rest with an error of
// kind ErrorKind::kUnusableValue; the SQL conditions below select the same rows inside a query, so a
// seek for an item's newest row steps past such rows by the index.
#include <spdlog/spdlog.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string_view>

namespace zentrova::db {

inline constexpr std::int64_t kFirstUsableSecond = -62135596800;  // 0001-01-01T00:00:00Z
inline constexpr std::int64_t kLastUsableSecond = 253402300799;   // 9999-12-31T23:59:59Z

constexpr bool usable_time(std::int64_t seconds) { return seconds >= kFirstUsableSecond && seconds <= kLastUsableSecond; }
inline bool usable_number(double value) { return std::isfinite(value); }

// SQL conditions on one column (a column name or qualified name, as a string literal), true exactly
// for the values usable_time and usable_number accept. 9e999 is SQLite's infinity.
#define ZENTROVA_USABLE_TIME_SQL(column) \
  "(typeof(" column ") = 'integer' AND " column " BETWEEN -62135596800 AND 253402300799)"
#define ZENTROVA_USABLE_NUMBER_SQL(column) \
  "(typeof(" column ") IN ('integer', 'real') AND " column " > -9e999 AND " column " < 9e999)"
// The same for an optional number column: NULL or usable.
#define ZENTROVA_USABLE_OPTIONAL_NUMBER_SQL(column) "(" column " IS NULL OR " ZENTROVA_USABLE_NUMBER_SQL(column) ")"
// A transaction row whose four numbers are each NULL or usable, for a reader that uses only some of
// them: the row is left out as a reader of all of them leaves it out.
#define ZENTROVA_USABLE_TX_NUMBERS_SQL                                                              \
  ZENTROVA_USABLE_OPTIONAL_NUMBER_SQL("quantity")                                                   \
  " AND " ZENTROVA_USABLE_OPTIONAL_NUMBER_SQL("price") " AND " ZENTROVA_USABLE_OPTIONAL_NUMBER_SQL( \
      "amount") " AND " ZENTROVA_USABLE_OPTIONAL_NUMBER_SQL("taxes")

// The rows of one reading that held an unusable time or number (note) or a time or number of another
// type (note_mistyped), counted per item: left out, or, for an optional value of a
// quote (open, low, high, volume), read with that value absent. report() writes one warning per item
// and kind: "<label>: <n> rows of item <id> hold a time outside the years 0001-9999 or a number that is
// not finite", "<label>: <n> rows of item <id> hold a time or number of another type (a text or a blob)".
class SkippedRows {
 public:
  void note(std::int64_t item_id) { ++m_count[item_id]; }
  void note_mistyped(std::int64_t item_id) { ++m_mistyped[item_id]; }
  void report(spdlog::logger& log, std::string_view label) const {
    for (const auto& [item_id, n] : m_count) {
      log.warn("{}: {} rows of item {} hold a time outside the years 0001-9999 or a number that is not finite", label, n,
               item_id);
    }
    for (const auto& [item_id, n] : m_mistyped) {
      log.warn("{}: {} rows of item {} hold a time or number of another type (a text or a blob)", label, n, item_id);
    }
  }

 private:
  std::map<std::int64_t, std::int64_t> m_count;
  std::map<std::int64_t, std::int64_t> m_mistyped;
};

}  // namespace zentrova::db
