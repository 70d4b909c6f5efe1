/*
 * Converts between RFC 3339 text, epoch seconds and UTC text. Parsing walks fixed columns from
 * left to right and stops at the first failure, so the error names the earliest problem; date and
 * time ranges are checked once the whole syntax has passed. The normalising and current-time
 * functions both end in the epoch-second writer, which has the calendar range check and the 1970
 * fallback, while the millisecond stamp is formatted separately.
 */
#include "base/time_text.h"

#include <date/date.h>
#include <fmt/format.h>

#include "base/clock.h"
#include "base/logging.h"

namespace zentrova {
namespace {

// Reads exactly n ASCII digits and leaves out untouched on failure. Callers here ask for at most
// four digits, so the value cannot overflow.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

}  // namespace

Result<Rfc3339Instant> parse_rfc3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  auto need = [&](std::size_t pos, std::size_t n, int& out) -> Status {
    // The length is tested before the digits, so "2024-1" reports a premature end, not an invalid
    // character.
    if (pos + n > s.size()) return fail("premature end of input");
    if (!digits(s, pos, n, out)) return fail("input contains invalid characters");
    return {};
  };
  auto lit = [&](std::size_t pos, auto pred) -> Status {
    if (pos >= s.size()) return fail("premature end of input");
    if (!pred(s[pos])) return fail("input contains invalid characters");
    return {};
  };
  if (auto r = need(0, 4, y); !r) return fail(r.error());
  if (auto r = lit(4, [](char c) { return c == '-'; }); !r) return fail(r.error());
  if (auto r = need(5, 2, mo); !r) return fail(r.error());
  if (auto r = lit(7, [](char c) { return c == '-'; }); !r) return fail(r.error());
  if (auto r = need(8, 2, d); !r) return fail(r.error());
  if (auto r = lit(10, [](char c) { return c == 'T' || c == 't' || c == ' '; }); !r) return fail(r.error());
  if (auto r = need(11, 2, h); !r) return fail(r.error());
  if (auto r = lit(13, [](char c) { return c == ':'; }); !r) return fail(r.error());
  if (auto r = need(14, 2, mi); !r) return fail(r.error());
  if (auto r = lit(16, [](char c) { return c == ':'; }); !r) return fail(r.error());
  if (auto r = need(17, 2, se); !r) return fail(r.error());
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    // The weight of the first fraction digit in nanoseconds: ".25" gives 200,000,000 + 50,000,000.
    // After nine digits the scale reaches 0, and further digits are consumed but ignored.
    int scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (scale > 0) {
        nanos += (s[pos] - '0') * scale;
        scale /= 10;
      }
      ++pos;
    }
    if (pos == start) return fail(pos >= s.size() ? "premature end of input" : "input contains invalid characters");
  }
  if (pos >= s.size()) return fail("premature end of input");
  int offset = 0;
  char z = s[pos];
  if (z == 'Z' || z == 'z') {
    ++pos;
  } else if (z == '+' || z == '-') {
    int oh, om;
    if (auto r = need(pos + 1, 2, oh); !r) return fail(r.error());
    if (auto r = lit(pos + 3, [](char c) { return c == ':'; }); !r) return fail(r.error());
    if (auto r = need(pos + 4, 2, om); !r) return fail(r.error());
    if (oh > 23 || om > 59) return fail("input is out of range");
    // "+05:30" gives 19800, "-05:30" gives -19800.
    offset = (oh * 3600 + om * 60) * (z == '-' ? -1 : 1);
    pos += 6;
  } else {
    return fail("input contains invalid characters");
  }
  if (pos != s.size()) return fail("trailing input");
  if (mo < 1 || mo > 12 || h > 23 || mi > 59 || se > 60) return fail("input is out of range");
  date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(mo)}, date::day{static_cast<unsigned>(d)}};
  // Rejects days the month does not have, day 0 and 29 February outside leap years included; the
  // test above leaves the day to this one.
  if (!ymd.ok()) return fail("input is out of range");
  // A leap second (:60) is read as the last second of its minute.
  if (se == 60) se = 59;
  auto days = date::sys_days(ymd).time_since_epoch().count();
  // Local time minus its offset is UTC: 1970-01-01T01:00:00+01:00 gives 3600 - 3600 = 0.
  std::int64_t secs = static_cast<std::int64_t>(days) * 86400 + h * 3600 + mi * 60 + se - offset;
  return Rfc3339Instant{secs, nanos, offset};
}

bool timestamp_in_range(std::int64_t seconds) {
  constexpr std::int64_t kMin = -62135596800;  // 0001-01-01T00:00:00Z
  constexpr std::int64_t kMax = 253402300799;  // 9999-12-31T23:59:59Z
  return seconds >= kMin && seconds <= kMax;
}

std::string epoch_seconds_to_quote_timestamp(std::int64_t seconds) {
  if (!timestamp_in_range(seconds)) {
    log::get("app_lib::native_utils")
        ->warn("epoch_seconds_to_quote_timestamp: value out of calendar range seconds={}", seconds);
    return "1970-01-01T00:00:00.000Z";
  }
  // Written digit by digit: lists and exports produce one of these per stored quote.
  const std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  // days is rounded down, not towards zero, so rem stays in 0..86399 before 1970 too: second -1
  // gives day -1 and rem 86399, which is 1969-12-31T23:59:59.
  const std::int64_t rem = seconds - days * 86400;
  const date::year_month_day ymd{date::sys_days{date::days{days}}};
  const int fields[6] = {static_cast<int>(ymd.year()),
                         static_cast<int>(static_cast<unsigned>(ymd.month())),
                         static_cast<int>(static_cast<unsigned>(ymd.day())),
                         static_cast<int>(rem / 3600),
                         static_cast<int>(rem % 3600 / 60),
                         static_cast<int>(rem % 60)};
  std::string out = "0000-00-00T00:00:00.000Z";
  auto put = [&out](std::size_t end, int value) {
    // Fills a field from its last digit leftwards and stops when the value runs out; the
    // template's zeros remain as padding, so year 987 becomes "0987". The range check above keeps
    // the year within four digits.
    for (std::size_t i = end; value > 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
  };
  // The index of the last digit of each field in the template, in the order of fields.
  const std::size_t ends[6] = {3, 6, 9, 12, 15, 18};
  for (int k = 0; k < 6; ++k) put(ends[k], fields[k]);
  return out;
}

std::optional<std::string> normalize_timestamp_if_rfc3339(std::string_view text) {
  auto parsed = parse_rfc3339(text);
  if (!parsed) return std::nullopt;
  // Text that parses but lies outside the writer's range once converted to UTC, such as
  // 0001-01-01T00:00:00+01:00, gives the 1970 text, not nullopt.
  return epoch_seconds_to_quote_timestamp(parsed->epoch_seconds);
}

std::string now_utc_timestamp_millis_zero() {
  auto secs = std::chrono::floor<std::chrono::seconds>(clock().now().time_since_epoch()).count();
  return epoch_seconds_to_quote_timestamp(secs);
}

std::string format_utc_millis(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::floor<std::chrono::milliseconds>(t);
  // Rounding down keeps the time of day non-negative before 1970: one millisecond before the epoch
  // is 23:59:59.999 of the previous day.
  auto day = std::chrono::floor<date::days>(ms);
  date::year_month_day ymd{day};
  date::hh_mm_ss<std::chrono::milliseconds> tod{ms - day};
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), tod.hours().count(),
                     tod.minutes().count(), tod.seconds().count(), tod.subseconds().count());
}

}  // namespace zentrova
