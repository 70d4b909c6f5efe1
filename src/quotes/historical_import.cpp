/*
 * Fetches one symbol's past quotes from an import server for a range of local calendar days. The
 * two dates become an inclusive range of epoch seconds, which together with the dates fills the
 * URL template; the body is then downloaded, parsed, sorted, deduplicated and cut to the same
 * range. Two entry points share that path and differ in how they report a body that can't be
 * parsed: one fails, the other returns the error beside the raw body and the resolved URL.
 */
#include "quotes/historical_import.h"

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include "base/clock.h"
#include "base/utf8.h"
#include "portfolio/quote_store.h"
#include "quotes/historical_rows.h"
#include "quotes/quote_http.h"
#include "quotes/quote_url.h"

namespace zentrova::quotes {
namespace {

using std::chrono::sys_seconds;

// Selects the edge wanted when a local time has no single instant: `first` for the start of a
// range, `last` for its end, so a clock change at either edge widens the range instead of cutting
// it.
enum class Occurrence { first, last };

// An instant for a local time. A time that occurs twice resolves to its first or last instant; a
// skipped one to the first instant after the gap (first) or the last second before it (last).
sys_seconds resolve_local(date::local_seconds local, Occurrence which) {
  const date::time_zone* zone = zentrova::local_zone();
  date::local_info info = zone->get_info(local);
  switch (info.result) {
    // An instant is local time minus the zone's offset: 00:00 at offset +1 h is 23:00 UTC of the
    // day before.
    case date::local_info::unique: return sys_seconds{local.time_since_epoch() - info.first.offset};
    case date::local_info::nonexistent:
      return which == Occurrence::first ? info.second.begin : info.second.begin - std::chrono::seconds{1};
    case date::local_info::ambiguous:
    default:
      // `info.first` holds the offset before the clock change and `info.second` the one after.
      // With +2 h and then +1 h, a repeated 00:30 is 22:30 UTC the first time and 23:30 UTC the
      // second.
      return sys_seconds{local.time_since_epoch() - (which == Occurrence::first ? info.first.offset : info.second.offset)};
  }
}

}  // namespace

// Both ends are inclusive, and equal dates are accepted as a range of one day. In a zone at UTC,
// 1970-01-02 for both dates gives 86400 to 172799.
Result<EpochRange> parse_local_date_range_to_epoch_seconds(std::string_view from_date, std::string_view to_date) {
  auto from = read_calendar_date(from_date);
  if (!from) return fail(fmt::format("Invalid fromDate '{}': {}", from_date, from.error()));
  auto to = read_calendar_date(to_date);
  if (!to) return fail(fmt::format("Invalid toDate '{}': {}", to_date, to.error()));
  date::local_days first{*from};
  date::local_days last{*to};
  if (last < first) return fail("toDate must be on or after fromDate");
  auto start = resolve_local(date::local_seconds{first.time_since_epoch()}, Occurrence::first);
  // The 86399 seconds (23:59:59) are added in local time, before the conversion to an instant.
  // Added to `start` instead, they would miss the real end of a day that a clock change makes 23
  // or 25 hours long.
  auto end = resolve_local(date::local_seconds{last.time_since_epoch()} + std::chrono::seconds{86399}, Occurrence::last);
  return EpochRange{start.time_since_epoch().count(), end.time_since_epoch().count()};
}

// Drops rows outside the range; a row exactly on `start` or `end` stays. A row whose timestamp
// can't be normalized stays too, since there is nothing to compare.
void keep_rows_in_range(std::vector<records::HistoricalQuoteRowOut>& rows, const EpochRange& range) {
  std::erase_if(rows, [&](const records::HistoricalQuoteRowOut& row) {
    auto seconds = portfolio::normalize_quote_timestamp_epoch_seconds(row.timestamp);
    return seconds && (*seconds < range.start || *seconds > range.end);
  });
}

// An unreadable date yields the placeholders themselves, so the later replacement puts back the
// same text and the URL keeps it visibly unfilled. Month and day are padded to two digits:
// 2024-03-05 gives "2024", "03" and "05".
DateParts iso_date_parts_or_placeholders(std::string_view date, std::string_view year_placeholder,
                                         std::string_view month_placeholder, std::string_view day_placeholder) {
  auto ymd = read_calendar_date(date);
  if (!ymd) return {std::string(year_placeholder), std::string(month_placeholder), std::string(day_placeholder)};
  return {fmt::format("{}", static_cast<int>(ymd->year())), fmt::format("{:02d}", static_cast<unsigned>(ymd->month())),
          fmt::format("{:02d}", static_cast<unsigned>(ymd->day()))};
}

// The epoch values follow the local zone's day boundaries, while the year, month and day parts are
// the calendar dates as given. In a zone ahead of UTC, `from_seconds` therefore falls on the
// previous UTC day.
std::string resolve_historical_url(std::string_view url_template, std::string_view symbol, std::int64_t from_seconds,
                                   std::int64_t to_seconds, std::string_view interval, std::string_view from_date,
                                   std::string_view to_date) {
  std::string url = build_quote_url(url_template, symbol);
  auto from = iso_date_parts_or_placeholders(from_date, "{fromYear}", "{fromMonth}", "{fromDay}");
  auto to = iso_date_parts_or_placeholders(to_date, "{toYear}", "{toMonth}", "{toDay}");
  replace_placeholder(url, "{fromEpochSec}", std::to_string(from_seconds));
  replace_placeholder(url, "{toEpochSec}", std::to_string(to_seconds));
  replace_placeholder(url, "{fromYear}", from.year);
  replace_placeholder(url, "{fromMonth}", from.month);
  replace_placeholder(url, "{fromDay}", from.day);
  replace_placeholder(url, "{toYear}", to.year);
  replace_placeholder(url, "{toMonth}", to.month);
  replace_placeholder(url, "{toDay}", to.day);
  replace_placeholder(url, "{interval}", interval);
  return url;
}

Result<HistoricalBody> download_historical_body_with_url(Context& app, const records::ImportServer& server,
                                                         std::string_view symbol, std::string_view from_date,
                                                         std::string_view to_date) {
  // The URL and the dates are checked before the client is built, so bad input fails without a
  // request.
  if (trim_white_space(server.url).empty()) return fail("Import server URL is missing");
  auto range = parse_local_date_range_to_epoch_seconds(from_date, to_date);
  if (!range) return fail(range.error());
  std::string url = resolve_historical_url(server.url, symbol, range->start, range->end, server.interval, from_date,
                                           to_date);
  auto client = build_http_client(app);
  if (!client) return fail(client.error());
  auto response = client->get(url);
  if (!response) {
    const auto& error = response.error();
    // An error of these two kinds concerns the response's body, so it gets a text of its own,
    // apart from a request that failed otherwise.
    if (error.kind == settings::HttpErrorKind::body || error.kind == settings::HttpErrorKind::too_large) {
      return fail("Historical response body error: " + error.message);
    }
    return fail("Historical request failed: " + error.message);
  }
  if (!response->is_success()) {
    // The phrase looked up for the status comes first, then the one the server sent; with neither,
    // the message ends after the number.
    std::string_view reason = settings::http_reason_phrase(response->status);
    if (reason.empty()) reason = response->reason;
    return fail(reason.empty() ? fmt::format("Historical request failed: HTTP {}", response->status)
                               : fmt::format("Historical request failed: HTTP {} {}", response->status, reason));
  }
  return HistoricalBody{to_utf8_lossy(std::move(response->body)), std::move(url)};
}

namespace {

// The download and the reading of its rows, oldest first without two rows in the same second. Only
// the download's errors fail; the reading's outcome is returned beside the body.
struct HistoricalDownload {
  HistoricalBody body;
  // A result inside the outer result: a parse error must not discard the body, which the
  // configuration test still shows.
  Result<std::vector<records::HistoricalQuoteRowOut>> rows;
};

Result<HistoricalDownload> download_and_read_historical_rows(Context& app, const records::ImportServer& server,
                                                             std::string_view symbol, std::string_view from_date,
                                                             std::string_view to_date) {
  auto body = download_historical_body_with_url(app, server, symbol, from_date, to_date);
  if (!body) return fail(body.error());
  auto rows = parse_historical_rows(body->body, server);
  if (rows) {
    // Runs before the range cut, so duplicates are settled over the whole body, including rows
    // that are dropped afterwards.
    sort_and_dedupe_historical_rows(*rows);
    // The range read without error when the body was requested.
    if (auto range = parse_local_date_range_to_epoch_seconds(from_date, to_date)) keep_rows_in_range(*rows, *range);
  }
  return HistoricalDownload{std::move(*body), std::move(rows)};
}

}  // namespace

Result<std::vector<records::HistoricalQuoteRowOut>> download_historical_quotes(Context& app,
                                                                               const records::ImportServer& server,
                                                                               std::string_view symbol,
                                                                               std::string_view from_date,
                                                                               std::string_view to_date) {
  auto download = download_and_read_historical_rows(app, server, symbol, from_date, to_date);
  if (!download) return fail(download.error());
  // A parse error held in `rows` becomes this function's own error; the body and URL are dropped.
  return std::move(download->rows);
}

// Only a failed download makes this fail. A parse error is a successful result with `error` set
// and no extracted rows, so the caller can look at the body that caused it.
Result<records::HistoricalImportTestResultOut> test_historical_import_config(Context& app,
                                                                             const records::ImportServer& server,
                                                                             std::string_view symbol,
                                                                             std::string_view from_date,
                                                                             std::string_view to_date) {
  auto download = download_and_read_historical_rows(app, server, symbol, from_date, to_date);
  if (!download) return fail(download.error());
  records::HistoricalImportTestResultOut out;
  if (download->rows) {
    out.extracted_rows = std::move(*download->rows);
  } else {
    out.error = std::move(download->rows.error());
  }
  out.resolved_url = std::move(download->body.resolved_url);
  // Taken before the next line moves the text away. It counts bytes after the UTF-8 conversion,
  // which can differ from the number received.
  out.body_length = download->body.body.size();
  out.raw_body = std::move(download->body.body);
  return out;
}

}  // namespace zentrova::quotes
