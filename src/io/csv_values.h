#pragma once
// Values of imported CSV cells: numbers, dates and times, and item symbols.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"

namespace zentrova::io {

// A cell's number, or nothing. Reads decimal points and decimal commas with or without grouping:
// blanks (U+0020) are removed; when both "," and "." occur, the one that comes last is the decimal
// separator and the other one is grouping; commas alone are decimal commas. The rest must be an
// optional sign, digits with an optional fraction and an optional exponent. "1.234,56", "1,234.56"
// and "1 234,56" give 1234.56; "1,234" gives 1.234; "1,234,567", "€12", "n/a", "inf" and "NaN" give
// nothing. Only finite numbers are returned.
std::optional<double> parse_cli_number(std::string_view cell);

// The time of day given to a date that comes without one, and the zone it is read in.
struct CliDefaultTime {
  std::string_view time;  // "HH:MM:SS"
  bool local = false;     // true: that wall-clock time in the computer's time zone; false: UTC
};

// A quote dated by its day alone counts as 20:00 local time of that day, so that it stays on the
// same local calendar day in every time zone.
inline constexpr CliDefaultTime kCliQuoteDefaultTime{"20:00:00", true};
// A transaction dated by its day alone counts as 12:00:00 local time of that day, which lies on that
// local calendar day in every time zone (12:00 UTC is the next day east of UTC+12).
inline constexpr CliDefaultTime kCliTransactionDefaultTime{"12:00:00", true};

// Combines a date cell and an optional time cell into "%Y-%m-%dT%H:%M:%S.000Z" (UTC, fraction of a
// second dropped).
//
// Both are trimmed. An empty time takes the default. A given time that ends with "Z" or holds a "+"
// or "-" among its last six characters carries its own offset; any other given time counts as UTC.
// A default time with `local` set is read as wall-clock time in zentrova::local_zone(): a time that
// the zone skips becomes the first instant after the gap, a repeated one the earlier instant.
//
// Errors: "missing date value"; "missing time value" (no time and no default); "invalid date/time
// '<date>T<time><suffix>': <reason>" where the suffix is "Z" when it was added for UTC; an instant
// whose UTC date lies outside the years 1..9999 fails this way with "input is out of range".
Result<std::string> normalize_cli_date_and_time(std::string_view date, std::optional<std::string_view> time,
                                                std::optional<CliDefaultTime> default_time);

// Normalises one timestamp cell to "%Y-%m-%dT%H:%M:%S.000Z".
//
// An RFC 3339 date-time is converted to UTC ("invalid quote timestamp '<text>': input is out of
// range" when its UTC date lies outside the years 1..9999). Any other text holding an upper-case "T"
// is refused with "missing time value" (a time of day that is not RFC 3339). Anything else is a date,
// combined with the default time by normalize_cli_date_and_time. An empty cell fails with "missing
// timestamp value".
Result<std::string> normalize_cli_timestamp_value(std::string_view cell, CliDefaultTime default_time);

// The key under which an item symbol is found: white space trimmed, full Unicode upper-casing.
std::string cli_symbol_key(std::string_view symbol);

// One item as the symbol index knows it.
struct CliIndexedItem {
  std::string id;
  std::string symbol;
  std::string name;
};

// Finds the item named by a symbol cell of an import.
//
// Built from the portfolio's items. Symbols match regardless of letter case and surrounding white
// space. When two different items share a key, a record that also names the item (the "name" column
// the quotes export writes) goes to the one item of that key with that name, white space around it
// ignored; a record that names none of them, or a name two of them share, is refused rather than
// silently given to one of them.
class CliSymbolIndex {
 public:
  explicit CliSymbolIndex(const std::vector<CliIndexedItem>& items);

  // The item id for the symbol cell (and, when the file has a name column, the name cell) of an
  // import record. `import_label` names the import in errors ("quotes" or "transactions"); `line` is
  // the record's line number (header record = 1). Errors:
  //   "<label> import line <n>: missing symbol"
  //   "<label> import line <n>: unknown symbol '<KEY>'"
  //   "<label> import line <n>: ambiguous symbol '<KEY>'"
  Result<std::string> resolve(std::string_view symbol_cell, std::string_view import_label, std::size_t line,
                              std::optional<std::string_view> name_cell = std::nullopt) const;

 private:
  std::unordered_map<std::string, std::vector<CliIndexedItem>> m_items_by_key;
};

}  // namespace zentrova::io
