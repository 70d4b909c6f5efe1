#pragma once
// Historical rows read from an import server's answer (CSV or JSON), the time texts they carry, and
// the order and de-duplication applied to them before they are answered.
//
// Every function here is a pure function of its arguments and of the computer's time zone
// (zentrova::local_zone()); none keeps state or writes to the log. Safe on any thread.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <date/date.h>

#include "base/result.h"
#include "extract/page_limits.h"
#include "records/quote_records.h"
#include "records/server_records.h"

namespace zentrova::quotes {

// Reads a calendar date written "%Y-%m-%d": four digits of a year from 0001 to 9999, then the month
// and the day with one or two digits each. Errors are the reader's reasons:
// "premature end of input", "input contains invalid characters", "trailing input",
// "input is out of range".
[[nodiscard]] Result<date::year_month_day> read_calendar_date(std::string_view text);

// Reads one CSV line into its fields, as the answers' CSV dialect does (extract/csv.h). Double quotes
// toggle quoting anywhere in a field and are not kept; two of them inside quotes stand for one. The
// delimiter splits fields only outside quotes. Every field is trimmed of Unicode white space; an
// unclosed quote runs to the end of the line. Always yields at least one field.
std::vector<std::string> parse_csv_record(std::string_view line, char delimiter);

// Follows a dotted path with bracketed array indexes ("chart.result[0].close") from the root of a
// document. No root marker; empty pieces are ignored; "a[0]x" reads as "a[0]". Absent when a key is
// missing, a value has the wrong kind, or an index is empty, signed, malformed or out of range.
const nlohmann::json* resolve_json_path(const nlohmann::json& root, std::string_view path);

// The values a path names, with one level of fan-out at its first "[]": "prices[].date" is the field
// date of every element of prices (absent when any element lacks it), "a.b[]" the elements of a.b.
// A path without "[]" that reaches an array gives its elements, any other value a series of one.
// Absent for a blank path, a path that leads nowhere, or a second "[]".
//
// A path that begins with "$" (after white space is trimmed) is a JSONPath query (RFC 9535,
// extract/jsonpath.h) instead: its nodelist is the series, "$.rows[*].close" the close of every row;
// a query that selects one array gives its elements. Absent when the query does not compile or
// selects nothing, or when `limits` (cancel flag, deadline) stop its evaluation.
std::optional<std::vector<const nlohmann::json*>> resolve_json_series(const nlohmann::json& root, std::string_view path,
                                                                      const extract::ParseLimits* limits = nullptr);

// True when a series path is a JSONPath query (begins with "$" after trimming).
bool is_json_path_query(std::string_view path);

// Fails with "Invalid JSONPath: <compiler's message> in <path>" for a JSONPath query that does not
// compile; succeeds for every other path.
[[nodiscard]] Status check_json_series_path(std::string_view path);

// The market-close rule: an instant that falls exactly on local midnight (fraction not looked at)
// moves to 20:00:00 local time of the same date; any other instant is returned unchanged. Absent when
// 20:00 of that date does not exist or exists twice in the local zone.
std::optional<std::chrono::sys_seconds> with_local_market_close_fallback(std::chrono::sys_seconds instant);

// Epoch seconds as a historical time. Integers of magnitude 10^11 and above are milliseconds. The
// result is the UTC text "YYYY-MM-DDTHH:MM:SS+00:00"; absent outside the years 0001 to 9999.
std::optional<std::string> historical_time_from_epoch(std::int64_t value);

// An import server's time text as an RFC 3339 time (see the implementation for the order of the
// readings): a bare date stands for 20:00 local time of that date; digits alone are epoch seconds
// (or milliseconds, see historical_time_from_epoch); an RFC 3339 text, or one that becomes RFC 3339
// with "Z" appended, is returned as written unless the market-close rule moves it (then in UTC form).
// Absent when none of these reads, and when the time (after the market-close rule) lies outside the
// years 0001 to 9999 in UTC.
std::optional<std::string> parse_timestamp_string(std::string_view text);

// Reads the rows of an answer by the server's format ("csv" or "json", any letter case), columns or
// paths and number format. Rows keep the answer's order; a row without a readable time or a finite
// price is skipped; an optional value that is missing, unreadable or not finite is absent.
// Errors: "Unsupported historical format: <format>", "Historical CSV missing field: <field>",
// "Historical JSON parse failed: <reader's message>", "Invalid JSONPath: <message> in <path>",
// "Historical JSON field not found: <path>". A JSON answer is read and queried within `budget` (from
// the call), and its document may take about extract::kMaxPageTreeBytes ("Historical JSON parse
// failed: its document needs more than N MiB"); a reading still running at the deadline fails with
// the time-out text of extract/page_limits.h.
[[nodiscard]] Result<std::vector<records::HistoricalQuoteRowOut>> parse_historical_rows(
    std::string_view body, const records::ImportServer& server,
    std::chrono::steady_clock::duration budget = extract::kExtractTimeBudget);

// Sorts rows by their time in whole epoch seconds, rows of the same second by the byte order of their
// time texts, rows with identical texts in answer order (rows whose time does not read as RFC 3339
// come last, by text). Then keeps the first row of every run in the same second (of identical texts
// where a time does not read).
void sort_and_dedupe_historical_rows(std::vector<records::HistoricalQuoteRowOut>& rows);

}  // namespace zentrova::quotes
