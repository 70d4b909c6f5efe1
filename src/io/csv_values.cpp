/*
 * Converts the text of imported cells into numbers, UTC timestamps and item ids. Numbers are
 * rewritten to a form with a decimal point, checked by is_decimal_number and only then parsed.
 * Dates and times are composed into one RFC 3339 text, parsed to epoch seconds and written out
 * again through timestamp_in_calendar, so accepted timestamps share one form. Symbols pass through
 * cli_symbol_key both when the index is built and when it is searched, which is what makes the two
 * sides meet.
 */
#include "io/csv_values.h"

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "base/clock.h"
#include "base/time_text.h"
#include "io/csv_text.h"

namespace zentrova::io {
namespace {

// Reads a text that passed is_decimal_number. A value too small for a double becomes 0 (or the
// nearest subnormal); a value too large gives nothing.
std::optional<double> read_decimal(std::string s) {
  std::string_view body = s;
  // std::from_chars accepts a minus sign but no plus sign, so "+3" has to be handed over as "3".
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  double v = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  // from_chars gives this one error for both 1e400 and 1e-400. strtod_l returns infinity for the
  // first, which the isfinite test below refuses, and 0 for the second, which is a valid result.
  if (ec == std::errc::result_out_of_range) {
    // Tell overflow from underflow with the C library in the "C" locale.
    static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    if (c_locale == static_cast<locale_t>(0)) return std::nullopt;
    std::string copy(body);
    v = strtod_l(copy.c_str(), nullptr, c_locale);
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

bool carries_own_zone(std::string_view time) {
  if (!time.empty() && time.back() == 'Z') return true;
  // An offset such as "-05:00" is six characters long: "12:00:00-05:00" is recognised by that
  // tail, while "12:00:00" leaves ":00:00" and counts as having no zone.
  std::string_view tail = time.size() > 6 ? time.substr(time.size() - 6) : time;
  return tail.find_first_of("+-") != std::string_view::npos;
}

std::string invalid_date_time(std::string_view composed, std::string_view reason) {
  return fmt::format("invalid date/time '{}': {}", composed, reason);
}

// Epoch seconds of a wall-clock time (given as seconds since 1970-01-01T00:00:00 on the local
// calendar) in the local zone. Skipped times map to the end of the gap, repeated ones to the earlier
// instant.
Result<std::int64_t> local_wall_clock_to_epoch(std::int64_t local_seconds) {
  try {
    const date::time_zone* zone = local_zone();
    // Without a zone the seconds go back unchanged, which reads the wall-clock time as UTC.
    if (zone == nullptr) return local_seconds;
    const date::local_seconds local{std::chrono::seconds{local_seconds}};
    const auto sys = zone->to_sys(local, date::choose::earliest);
    return static_cast<std::int64_t>(sys.time_since_epoch().count());
  } catch (const std::exception& e) {
    // Exceptions thrown by the zone look-up or conversion end here as a failed Result, which the
    // caller wraps into its own message.
    return fail(e.what());
  }
}

// The output form of an epoch second, or nothing when its UTC date lies outside the years 1..9999,
// which the output form cannot hold (it would come out as a plausible-looking 1970 date).
std::optional<std::string> timestamp_in_calendar(std::int64_t seconds) {
  if (!timestamp_in_range(seconds)) return std::nullopt;
  return epoch_seconds_to_quote_timestamp(seconds);
}

constexpr std::string_view kOutOfRange = "input is out of range";

}  // namespace

std::optional<double> parse_cli_number(std::string_view cell) {
  std::string_view trimmed = trim_white_space(cell);
  if (trimmed.empty()) return std::nullopt;
  std::string s;
  s.reserve(trimmed.size());
  for (char c : trimmed) {
    if (c != ' ') s += c;
  }
  const auto last_comma = s.rfind(',');
  const auto last_point = s.rfind('.');
  // The later separator is the decimal one: "1.234,56" loses its point and becomes "1234,56", then
  // "1234.56"; "1,234.56" only loses its comma.
  if (last_comma != std::string::npos && last_point != std::string::npos) {
    if (last_point < last_comma) {
      std::erase(s, '.');
      std::replace(s.begin(), s.end(), ',', '.');
    } else {
      std::erase(s, ',');
    }
  } else if (last_comma != std::string::npos) {
    // Every comma is replaced, not just the last, so "1,234,567" becomes "1.234.567" and fails the
    // check below instead of being read as a grouped number.
    std::replace(s.begin(), s.end(), ',', '.');
  }
  // This check must stay ahead of read_decimal: from_chars on its own would also accept "inf" and
  // "nan", or stop early at trailing text.
  if (!is_decimal_number(s)) return std::nullopt;
  return read_decimal(std::move(s));
}

Result<std::string> normalize_cli_date_and_time(std::string_view date, std::optional<std::string_view> time,
                                                std::optional<CliDefaultTime> default_time) {
  const std::string_view d = trim_white_space(date);
  if (d.empty()) return fail("missing date value");
  std::string_view t = time ? trim_white_space(*time) : std::string_view{};
  bool local = false;
  // A missing time cell and a blank one are treated alike. `local` is set only here, so a time
  // given in the file is never read in the computer's zone.
  if (t.empty()) {
    if (!default_time) return fail("missing time value");
    t = trim_white_space(default_time->time);
    local = default_time->local;
  }

  std::string composed;
  composed.reserve(d.size() + 1 + t.size() + 1);
  composed.append(d).append("T").append(t);
  if (local) {
    // The wall-clock fields are validated as if they were UTC, then placed in the local zone.
    auto parsed = parse_rfc3339(composed + "Z");
    if (!parsed) return fail(invalid_date_time(composed, parsed.error()));
    // The parsed seconds are still a count on the local calendar, not an instant: 12:00:00 in a
    // zone two hours ahead of UTC becomes 10:00:00Z here.
    auto epoch = local_wall_clock_to_epoch(parsed->epoch_seconds);
    if (!epoch) return fail(invalid_date_time(composed, epoch.error()));
    // The range is tested after the shift because the zone can move the year: 9999-12-31T20:00:00
    // five hours behind UTC already falls in the year 10000 and is refused.
    if (auto stamp = timestamp_in_calendar(*epoch)) return *stamp;
    return fail(invalid_date_time(composed, kOutOfRange));
  }

  if (!carries_own_zone(t)) composed += 'Z';
  auto parsed = parse_rfc3339(composed);
  if (!parsed) return fail(invalid_date_time(composed, parsed.error()));
  if (auto stamp = timestamp_in_calendar(parsed->epoch_seconds)) return *stamp;
  return fail(invalid_date_time(composed, kOutOfRange));
}

Result<std::string> normalize_cli_timestamp_value(std::string_view cell, CliDefaultTime default_time) {
  const std::string_view text = trim_white_space(cell);
  if (text.empty()) return fail("missing timestamp value");
  if (auto parsed = parse_rfc3339(text)) {
    if (auto stamp = timestamp_in_calendar(parsed->epoch_seconds)) return *stamp;
    return fail(fmt::format("invalid quote timestamp '{}': {}", text, kOutOfRange));
  }
  // Passing no default forces the missing-time error; with one, a second "T" and time would be
  // appended to a text that already holds a "T".
  if (text.find('T') != std::string_view::npos) return normalize_cli_date_and_time(text, std::nullopt, std::nullopt);
  return normalize_cli_date_and_time(text, std::nullopt, default_time);
}

std::string cli_symbol_key(std::string_view symbol) { return unicode_to_upper(trim_white_space(symbol)); }

CliSymbolIndex::CliSymbolIndex(const std::vector<CliIndexedItem>& items) {
  for (const auto& item : items) {
    auto& same_key = m_items_by_key[cli_symbol_key(item.symbol)];
    // An item listed twice would otherwise make its own symbol ambiguous. An id is kept once per
    // key, with the name from its first entry.
    auto known = std::find_if(same_key.begin(), same_key.end(), [&](const CliIndexedItem& i) { return i.id == item.id; });
    if (known == same_key.end()) same_key.push_back(item);
  }
}

Result<std::string> CliSymbolIndex::resolve(std::string_view symbol_cell, std::string_view import_label, std::size_t line,
                                            std::optional<std::string_view> name_cell) const {
  const std::string key = cli_symbol_key(symbol_cell);
  if (key.empty()) return fail(fmt::format("{} import line {}: missing symbol", import_label, line));
  auto it = m_items_by_key.find(key);
  if (it == m_items_by_key.end()) {
    return fail(fmt::format("{} import line {}: unknown symbol '{}'", import_label, line, key));
  }
  const auto& same_key = it->second;
  // A key held by one item decides alone; the name cell is not compared, so a differing name does
  // not refuse the record.
  if (same_key.size() == 1) return same_key.front().id;
  if (name_cell) {
    const std::string_view name = trim_white_space(*name_cell);
    const CliIndexedItem* match = nullptr;
    int matches = 0;
    for (const auto& item : same_key) {
      // Unlike symbols, names must agree in letter case. `match` holds the last hit and therefore
      // identifies the item only when `matches` is 1.
      if (trim_white_space(item.name) == name) {
        match = &item;
        ++matches;
      }
    }
    if (matches == 1) return match->id;
  }
  return fail(fmt::format("{} import line {}: ambiguous symbol '{}'", import_label, line, key));
}

}  // namespace zentrova::io
