/*
 * Turns the text of a CSV or JSON answer into price rows with normalized times, and puts such rows
 * in order without repeats. parse_historical_rows picks the reader by format; CSV finds its
 * columns by header name and goes record by record, while JSON resolves one series of values per
 * configured path and joins the series by position. Time texts from both formats go through
 * parse_timestamp_string, which tries a bare date, then plain digits, then RFC 3339. Sorting and
 * de-duplication are a separate step that parse_historical_rows does not run, so its caller
 * decides when to apply it. JSON series hold pointers into the parsed document, which must
 * therefore outlive them.
 */
#include "quotes/historical_rows.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "extract/bounded_json.h"
#include "extract/csv.h"
#include "extract/jsonpath.h"
#include "extract/number_format.h"
#include "base/ascii.h"
#include "base/clock.h"
#include "base/time_text.h"
#include "base/utf8.h"
#include "portfolio/quote_store.h"
#include "quotes/quote_url.h"
#include "records/words.h"

namespace zentrova::quotes {
namespace {

using std::chrono::sys_seconds;

// Epoch values of this magnitude and above are milliseconds: as seconds they would lie past the
// year 5138, as milliseconds they lie after 1973.
constexpr std::int64_t kMillisecondThreshold = 100'000'000'000;
// Answers of import servers: a leading byte order mark ignored; ';' when the first line holds one;
// every line a record; blank lines skipped; fields trimmed.
constexpr extract::CsvDialect kCsvDialect{
    .delimiter = extract::CsvDialect::Delimiter::kSemicolonWhenPresent,
    .records = extract::CsvDialect::Records::kLines,
    .blank = extract::CsvDialect::Blank::kText,
    .skip_byte_order_mark = true,
    .trim_fields = true,
};

// The UTC form of historical times: no fraction, offset +00:00.
std::string utc_form(sys_seconds instant) {
  // Floor, not truncation, keeps the time of day non-negative before 1970: instant -1 gives day -1
  // and 86399 seconds, which prints as 1969-12-31T23:59:59+00:00.
  auto day = std::chrono::floor<date::days>(instant);
  date::year_month_day ymd{day};
  date::hh_mm_ss<std::chrono::seconds> tod{instant - day};
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}+00:00", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), tod.hours().count(),
                     tod.minutes().count(), tod.seconds().count());
}

// The instant when it lies within the years 0001 to 9999 (UTC), the only times a quote can be stored
// and listed with; absent otherwise.
std::optional<sys_seconds> within_calendar(std::optional<sys_seconds> instant) {
  if (!instant || !timestamp_in_range(instant->time_since_epoch().count())) return std::nullopt;
  return instant;
}

// A local time that exists exactly once in the local zone, as an instant; absent otherwise.
std::optional<sys_seconds> unique_local_instant(date::local_seconds local) {
  const date::time_zone* zone = zentrova::local_zone();
  date::local_info info = zone->get_info(local);
  if (info.result != date::local_info::unique) return std::nullopt;
  // For a unique local time the zone data describes the one offset in `first`. Local minus offset
  // is UTC: 20:00 at +02:00 becomes 18:00.
  return sys_seconds{local.time_since_epoch() - info.first.offset};
}

// 20:00:00 local time of a date.
std::optional<sys_seconds> market_close_of(date::local_days day) {
  // The 20 hours are added on the local clock, before the zone is applied. Added to the instant of
  // midnight instead, they would give 21:00 on a day that loses an hour in the morning.
  return unique_local_instant(date::local_seconds{day.time_since_epoch()} + std::chrono::hours{20});
}

// Reads an RFC 3339 text and applies the market-close rule. With local time at +01:00,
// "2024-01-15T00:00:00+01:00" is local midnight and comes back as "2024-01-15T19:00:00+00:00".
std::optional<std::string> from_rfc3339(std::string_view text) {
  auto parsed = parse_rfc3339(text);
  if (!parsed) return std::nullopt;
  auto instant = within_calendar(sys_seconds{std::chrono::seconds{parsed->epoch_seconds}});
  if (!instant) return std::nullopt;
  // The range is checked again because the move can leave it: at -05:00, local midnight of
  // 9999-12-31 is 05:00 UTC that day, but 20:00 local is already in year 10000.
  auto moved = within_calendar(with_local_market_close_fallback(*instant));
  if (!moved) return std::nullopt;
  // An unmoved time keeps its original text, and with it the offset and any fraction that utc_form
  // would drop.
  if (*moved == *instant) return std::string(text);
  return utc_form(*moved);
}

// A JSON value read as a number: numbers as they are, texts through the server's number format.
// Absent for any other value and for a value that is not finite.
std::optional<double> json_number(const nlohmann::json& value, std::string_view number_format) {
  std::optional<double> out;
  if (value.is_number()) out = value.get<double>();
  else if (value.is_string())
    out = extract::parse_number(trim_white_space(value.get_ref<const std::string&>()), number_format);
  if (out && !std::isfinite(*out)) return std::nullopt;
  return out;
}

// Integers are taken as epoch values and do not pass through the market-close rule, so a number
// that falls on local midnight stays there; strings get the full text reading. Floating-point
// numbers, booleans, null, arrays and objects give no time.
std::optional<std::string> json_time(const nlohmann::json& value) {
  // The unsigned test must come first, since is_number_integer is also true for unsigned values.
  // Those above the int64 maximum are refused here instead of wrapping to a negative time in the
  // cast.
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return historical_time_from_epoch(static_cast<std::int64_t>(u));
  }
  if (value.is_number_integer()) return historical_time_from_epoch(value.get<std::int64_t>());
  if (value.is_string()) return parse_timestamp_string(value.get_ref<const std::string&>());
  return std::nullopt;
}

// --- CSV ---------------------------------------------------------------------------------------------

std::optional<std::size_t> find_column(const std::vector<std::string>& header, std::string_view name) {
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (ascii_iequals(header[i], name)) return i;
  }
  return std::nullopt;
}

// Takes the first record as the header and looks the columns up once, then reads the remaining
// records by column index. A missing time or price column fails the whole answer; an unreadable
// time or price drops just that row.
Result<std::vector<records::HistoricalQuoteRowOut>> parse_csv_rows(std::string_view body,
                                                                   const records::ImportServer& server) {
  extract::CsvReader reader(body, kCsvDialect);
  std::vector<records::HistoricalQuoteRowOut> rows;
  extract::CsvRecord header;
  // An answer without any record is a success with no rows, not a missing-field error.
  if (!reader.next(header)) return rows;

  auto time_col = find_column(header, server.time_field);
  if (!time_col) return fail("Historical CSV missing field: " + server.time_field);
  auto price_col = find_column(header, server.price_field);
  if (!price_col) return fail("Historical CSV missing field: " + server.price_field);
  // A configured optional column that the header lacks is treated like one not configured: the
  // value stays absent in the rows and no error is raised.
  auto optional_col = [&](const std::optional<std::string>& field) -> std::optional<std::size_t> {
    if (!field) return std::nullopt;
    return find_column(header, *field);
  };
  const auto open_col = optional_col(server.open_field);
  const auto low_col = optional_col(server.low_field);
  const auto high_col = optional_col(server.high_field);
  const auto volume_col = optional_col(server.volume_field);

  extract::CsvRecord fields;
  while (reader.next(fields)) {
    // Records may be shorter than the header. A missing cell reads as empty text, which
    // parse_timestamp_string refuses, so a record cut off before its time column is skipped.
    auto field = [&](std::size_t col) -> std::string_view {
      return col < fields.size() ? std::string_view(fields[col]) : std::string_view();
    };
    auto timestamp = parse_timestamp_string(field(*time_col));
    if (!timestamp) continue;
    auto price = extract::parse_number(field(*price_col), server.number_format);
    if (!price || !std::isfinite(*price)) continue;
    auto optional_value = [&](const std::optional<std::size_t>& col) -> std::optional<double> {
      if (!col || *col >= fields.size()) return std::nullopt;
      return extract::parse_number(fields[*col], server.number_format);
    };
    // Values are matched to the row's members by position, with low before high. Swapping two of
    // the optional ones would still compile.
    rows.push_back({std::move(*timestamp), *price, optional_value(open_col), optional_value(low_col),
                    optional_value(high_col), optional_value(volume_col)});
  }
  return rows;
}

// --- JSON --------------------------------------------------------------------------------------------

std::string json_reader_message(std::string_view what) {
  // The reader's messages begin with a bracketed exception id; the rest says what and where.
  if (what.starts_with("[json.exception.")) {
    if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

// Reads the document, resolves one series per configured path, then builds row i from element i of
// each series. Nothing but the position ties a price to its time, so a series must not lose
// elements along the way.
Result<std::vector<records::HistoricalQuoteRowOut>> parse_json_rows(std::string_view body,
                                                                    const records::ImportServer& server,
                                                                    std::chrono::steady_clock::duration budget) {
  extract::ParseLimits limits;
  // The deadline is a fixed point in time set before reading starts, so parsing and the later
  // queries share one budget instead of getting a fresh one each.
  limits.deadline = std::chrono::steady_clock::now() + budget;
  // Any depth: the document and the queries walk it without recursion.
  limits.max_depth = std::numeric_limits<std::size_t>::max();
  auto read = extract::read_json_bounded(body, limits);
  if (!read) {
    using Kind = extract::JsonReadError::Kind;
    switch (read.error().kind) {
      case Kind::Invalid: return fail("Historical JSON parse failed: " + json_reader_message(read.error().message));
      case Kind::TooLarge:
        // Shifting right by 20 bits turns bytes into whole MiB.
        return fail("Historical JSON parse failed: its document needs more than " +
                    std::to_string(limits.max_tree_bytes >> 20) + " MiB");
      case Kind::TooDeep: return fail("Historical JSON parse failed: it nests too deeply");
      case Kind::Stopped: return fail(read.error().message);
    }
  }
  // The series below hold pointers into this document, so `read` must stay alive and unchanged
  // until the rows are built.
  const nlohmann::json& doc = *read;
  // Both required paths are checked before either is resolved, so a price query that does not
  // compile is reported ahead of a time path that finds nothing.
  for (const std::string* field : {&server.time_field, &server.price_field}) {
    if (auto r = check_json_series_path(*field); !r) return fail(r.error());
  }
  // The queries run under the reading's deadline; a query it stops ends the reading with its text.
  auto read_series = [&](std::string_view field) -> Result<std::optional<std::vector<const nlohmann::json*>>> {
    auto out = resolve_json_series(doc, field, &limits);
    // An absent series can mean "not found" or "stopped by the limits". Asking for the stop reason
    // separates the two, so a time-out is not reported as a missing field.
    if (const std::string_view reason = extract::stop_reason(limits); !out && !reason.empty())
      return fail(std::string(reason));
    return out;
  };
  auto times = read_series(server.time_field);
  if (!times) return fail(times.error());
  if (!*times) return fail("Historical JSON field not found: " + server.time_field);
  auto prices = read_series(server.price_field);
  if (!prices) return fail(prices.error());
  if (!*prices) return fail("Historical JSON field not found: " + server.price_field);
  auto optional_series =
      [&](const std::optional<std::string>& field) -> Result<std::optional<std::vector<const nlohmann::json*>>> {
    // No configured path is a success holding an absent series, unlike the failures below. A valid
    // path that finds nothing ends the same way, so optional fields never cause a "not found"
    // error.
    if (!field) return std::optional<std::vector<const nlohmann::json*>>{};
    if (auto r = check_json_series_path(*field); !r) return fail(r.error());
    return read_series(*field);
  };
  auto opens = optional_series(server.open_field);
  if (!opens) return fail(opens.error());
  auto lows = optional_series(server.low_field);
  if (!lows) return fail(lows.error());
  auto highs = optional_series(server.high_field);
  if (!highs) return fail(highs.error());
  auto volumes = optional_series(server.volume_field);
  if (!volumes) return fail(volumes.error());

  std::vector<records::HistoricalQuoteRowOut> rows;
  // Rows stop at the shorter required series: 5 times and 4 prices give at most 4 rows. Optional
  // series do not count; where one is shorter, its value is absent.
  const std::size_t n = std::min((*times)->size(), (*prices)->size());
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // A skipped row still advances i in all the series together, so the rows after it stay
    // aligned.
    auto timestamp = json_time(*(**times)[i]);
    if (!timestamp) continue;
    auto price = json_number(*(**prices)[i], server.number_format);
    if (!price) continue;
    auto optional_value = [&](const std::optional<std::vector<const nlohmann::json*>>& series) {
      std::optional<double> out;
      if (series && i < series->size()) out = json_number(*(*series)[i], server.number_format);
      return out;
    };
    rows.push_back({std::move(*timestamp), *price, optional_value(*opens), optional_value(*lows), optional_value(*highs),
                    optional_value(*volumes)});
  }
  return rows;
}

// An unsigned decimal array index with an optional leading '+'.
std::optional<std::size_t> read_index(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Reached also by a lone "+". A second sign, as in "++1", fails the digit test in the loop.
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (!ascii_digit(c)) return std::nullopt;
    std::size_t digit = static_cast<std::size_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap around. With a maximum of 255, 25
    // followed by 5 passes as (255-5)/10 is 25, while 25 followed by 6 fails as (255-6)/10 is 24.
    if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Null means that the value is no object or lacks the key. A key that holds JSON null still gives
// a valid pointer.
const nlohmann::json* member(const nlohmann::json* value, std::string_view key) {
  if (!value->is_object()) return nullptr;
  auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

}  // namespace

// Reads left to right through the shared position `pos`, which the two lambdas advance, so their
// calls must follow the order of the text.
Result<date::year_month_day> read_calendar_date(std::string_view text) {
  std::size_t pos = 0;
  auto number = [&](std::size_t min_digits, std::size_t max_digits, int& out) -> Status {
    out = 0;
    std::size_t n = 0;
    // Takes as many digits as allowed and accepts an early stop once the minimum is met. In
    // "2024-3-5" the month reads "3", meets "-" with one digit and ends there.
    while (n < max_digits) {
      if (pos >= text.size()) {
        if (n >= min_digits) break;
        return fail("premature end of input");
      }
      if (!ascii_digit(text[pos])) {
        if (n >= min_digits) break;
        return fail("input contains invalid characters");
      }
      out = out * 10 + (text[pos] - '0');
      ++pos;
      ++n;
    }
    return {};
  };
  auto dash = [&]() -> Status {
    if (pos >= text.size()) return fail("premature end of input");
    if (text[pos] != '-') return fail("input contains invalid characters");
    ++pos;
    return {};
  };
  int y = 0, m = 0, d = 0;
  if (auto r = number(4, 4, y); !r) return fail(r.error());
  if (auto r = dash(); !r) return fail(r.error());
  if (auto r = number(1, 2, m); !r) return fail(r.error());
  if (auto r = dash(); !r) return fail(r.error());
  if (auto r = number(1, 2, d); !r) return fail(r.error());
  // In "2024-01-155" the day takes "15" and the last "5" is left over. This also refuses a date
  // followed by a time, which parse_timestamp_string relies on to go on to its other readings.
  if (pos != text.size()) return fail("trailing input");
  date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(m)}, date::day{static_cast<unsigned>(d)}};
  // ok() refuses dates such as month 13 or 30 February. Year 0 is valid to the date library and
  // needs its own test.
  if (y < 1 || !ymd.ok()) return fail("input is out of range");
  return ymd;
}

std::vector<std::string> parse_csv_record(std::string_view line, char delimiter) {
  return extract::read_csv_fields(line, delimiter, true);
}

// Walks one dot-separated piece per round. For "chart.result[0].close" the pieces are "chart",
// "result[0]" and "close"; the second looks up the key and then takes element 0. Since each dot
// splits, a key that contains a dot cannot be reached this way. An empty path gives the root.
const nlohmann::json* resolve_json_path(const nlohmann::json& root, std::string_view path) {
  const nlohmann::json* current = &root;
  while (current != nullptr) {
    while (path.starts_with('.')) path.remove_prefix(1);
    if (path.empty()) break;
    std::size_t dot = path.find('.');
    std::string_view piece = path.substr(0, dot);
    // The rest keeps its leading dot, which the next round strips along with any repeats.
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot);

    std::size_t bracket = piece.find('[');
    std::string_view key = piece.substr(0, bracket);
    // A piece that starts with a bracket, like "[0]", has no key and indexes the current value
    // directly.
    if (!key.empty()) current = member(current, key);
    if (current == nullptr || bracket == std::string_view::npos) continue;
    std::string_view rest = piece.substr(bracket);
    // Handles several indexes in a row, so "m[1][2]" goes two arrays deep.
    while (!rest.empty() && current != nullptr) {
      if (rest.front() != '[') break;  // text after an index is ignored
      std::size_t close = rest.find(']');
      if (close == std::string_view::npos) return nullptr;
      auto index = read_index(rest.substr(1, close - 1));
      if (!index || !current->is_array() || *index >= current->size()) return nullptr;
      current = &(*current)[*index];
      rest.remove_prefix(close + 1);
    }
  }
  return current;
}

bool is_json_path_query(std::string_view path) { return trim_white_space(path).starts_with('$'); }

Status check_json_series_path(std::string_view path) {
  if (!is_json_path_query(path)) return {};
  auto compiled = extract::compile_json_path(trim_white_space(path));
  // The message quotes the path as configured, while the compiler gets it trimmed.
  if (!compiled) return fail("Invalid JSONPath: " + compiled.error() + " in " + std::string(path));
  return {};
}

// Tries three forms in order: a JSONPath query, a plain dotted path, and a path with "[]". The
// pointers returned point into `root`. The limits apply to the query form alone; the other two do
// not look at them.
std::optional<std::vector<const nlohmann::json*>> resolve_json_series(const nlohmann::json& root, std::string_view path,
                                                                      const extract::ParseLimits* limits) {
  path = trim_white_space(path);
  if (path.empty()) return std::nullopt;
  std::vector<const nlohmann::json*> out;
  auto elements_of = [&out](const nlohmann::json& array) {
    out.reserve(array.size());
    for (const auto& element : array) out.push_back(&element);
  };
  if (is_json_path_query(path)) {
    auto compiled = extract::compile_json_path(path);
    if (!compiled) return std::nullopt;
    // A query past its node limit selects no series.
    auto nodes = extract::evaluate(*compiled, root, extract::kJsonPathNodeLimit, limits);
    if (!nodes || nodes->empty()) return std::nullopt;
    out = std::move(*nodes);
    // One array selected whole ("$.close" over {"close": [...]}) is the series of its elements.
    if (out.size() == 1 && out.front()->is_array()) {
      // The pointer is taken out before the list is cleared. The array itself belongs to the
      // document, so it survives the clear.
      const nlohmann::json* array = out.front();
      out.clear();
      elements_of(*array);
    }
    return out;
  }
  std::size_t fan = path.find("[]");
  if (fan == std::string_view::npos) {
    const nlohmann::json* value = resolve_json_path(root, path);
    if (value == nullptr) return std::nullopt;
    // An empty array gives an empty series, which counts as found and leads to no rows rather than
    // an error.
    if (value->is_array()) elements_of(*value);
    else out.push_back(value);
    return out;
  }
  // For "data.prices[].date" the prefix is "data.prices" and the rest is "date". A path such as
  // "[].date" has an empty prefix and walks the root array.
  std::string_view prefix = path.substr(0, fan);
  while (prefix.ends_with('.')) prefix.remove_suffix(1);
  std::string_view rest = path.substr(fan + 2);
  while (rest.starts_with('.')) rest.remove_prefix(1);
  const nlohmann::json* array = prefix.empty() ? &root : resolve_json_path(root, prefix);
  if (array == nullptr || !array->is_array()) return std::nullopt;
  if (rest.empty()) {
    elements_of(*array);
    return out;
  }
  out.reserve(array->size());
  for (const auto& element : *array) {
    const nlohmann::json* value = resolve_json_path(element, rest);
    // One element without the field voids the series. Leaving it out would shift the later values
    // onto the wrong rows. A second "[]" also ends here, because read_index refuses an empty
    // index.
    if (value == nullptr) return std::nullopt;
    out.push_back(value);
  }
  return out;
}

std::optional<sys_seconds> with_local_market_close_fallback(sys_seconds instant) {
  const date::time_zone* zone = zentrova::local_zone();
  auto local = zone->to_local(instant);
  auto day = std::chrono::floor<date::days>(local);
  // Compares whole local seconds with the start of the local day, so 00:00:01 is left alone.
  if (local != date::local_seconds{day.time_since_epoch()}) return instant;
  return market_close_of(day);
}

std::optional<std::string> historical_time_from_epoch(std::int64_t value) {
  std::int64_t seconds = value;
  if (value >= kMillisecondThreshold || value <= -kMillisecondThreshold) {
    seconds = value / 1000;
    // Division truncates toward zero, so a negative remainder needs one step down: -100000000001
    // ms gives -100000000 and remainder -1, hence second -100000001.
    if (value % 1000 < 0) --seconds;  // floor for times before 1970
  }
  if (!timestamp_in_range(seconds)) return std::nullopt;
  return utc_form(sys_seconds{std::chrono::seconds{seconds}});
}

std::optional<std::string> parse_timestamp_string(std::string_view text) {
  text = trim_white_space(text);
  if (text.empty()) return std::nullopt;

  // A day alone stands for 20:00 local time of that day (also on a day whose midnight is skipped
  // by a clock change).
  if (auto ymd = read_calendar_date(text)) {
    // Once the text reads as a date the answer is final; a close that does not exist exactly once,
    // or lies out of range, is not retried in another form.
    auto close = within_calendar(market_close_of(date::local_days{*ymd}));
    if (!close) return std::nullopt;
    return utc_form(*close);
  }

  // Digits without dashes are never read as a date: "20240115" is second 20240115, a day in August
  // 1970.
  if (std::all_of(text.begin(), text.end(), ascii_digit)) {
    std::int64_t value = 0;
    for (char c : text) {
      // Refuses a number beyond int64 before the multiplication could overflow.
      if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return std::nullopt;
      value = value * 10 + (c - '0');
    }
    return historical_time_from_epoch(value);
  }

  // The text is tried as written first so that its own offset counts. "2024-01-15T10:30:00" fails
  // here and, if the market-close rule leaves it alone, comes back with the "Z" added.
  if (auto out = from_rfc3339(text)) return out;
  // A date-time without an offset is taken as UTC.
  return from_rfc3339(std::string(text) + "Z");
}

// The time budget goes to the JSON reader alone; CSV reading takes no deadline.
Result<std::vector<records::HistoricalQuoteRowOut>> parse_historical_rows(std::string_view body,
                                                                          const records::ImportServer& server,
                                                                          std::chrono::steady_clock::duration budget) {
  using records::ImportFormat;
  if (ascii_iequals(server.format, records::name_of(ImportFormat::csv))) return parse_csv_rows(body, server);
  if (ascii_iequals(server.format, records::name_of(ImportFormat::json))) return parse_json_rows(body, server, budget);
  return fail("Unsupported historical format: " + server.format);
}

void sort_and_dedupe_historical_rows(std::vector<records::HistoricalQuoteRowOut>& rows) {
  // Holds the parsed time beside its row, so it is computed once per row and not again in each
  // comparison.
  struct Keyed {
    std::optional<std::int64_t> key;
    records::HistoricalQuoteRowOut row;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(rows.size());
  for (auto& row : rows) {
    // Must run before the row is moved on the next line, since it reads the row's time text.
    auto key = portfolio::normalize_quote_timestamp_epoch_seconds(row.timestamp);
    keyed.push_back({key ? std::optional<std::int64_t>(*key) : std::nullopt, std::move(row)});
  }
  // A strict weak order: rows with a key by (key, text), then rows without one by text.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.key.has_value() != b.key.has_value()) return a.key.has_value();
    if (a.key && *a.key != *b.key) return *a.key < *b.key;
    return a.row.timestamp < b.row.timestamp;
  });
  rows.clear();
  const Keyed* last = nullptr;
  // Compares each row with the last one kept, which is enough because sorting has put equal times
  // side by side. "2024-01-15T10:00:00+00:00" and "2024-01-15T11:00:00+01:00" are the same second;
  // the first sorts lower as text and is the one kept.
  for (auto& k : keyed) {
    if (last != nullptr) {
      bool same = (k.key && last->key) ? *k.key == *last->key : k.row.timestamp == last->row.timestamp;
      if (same) continue;
    }
    // Copied, not moved: `last` points at this entry, and its time text may still be compared with
    // the next row.
    rows.push_back(k.row);
    last = &k;
  }
}

}  // namespace zentrova::quotes
