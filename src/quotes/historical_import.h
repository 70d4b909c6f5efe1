#pragma once
// Historical prices from import servers: the requested range of local days as epoch seconds, the
// import server's URL template filled for a symbol and a range, one HTTP GET of the answer, and the
// two operations behind the historical download and the import-server test.
//
// Nothing here stores anything or writes to the log. The network operations block the calling thread
// (the commands run them on the asynchronous runtime) and take no lock; any number may run at once.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/result.h"
#include "quotes/context.h"
#include "records/quote_records.h"
#include "records/server_records.h"

namespace zentrova::quotes {

struct EpochRange {
  std::int64_t start = 0;  // local midnight of the first day
  std::int64_t end = 0;    // 23:59:59 local time of the last day
  bool operator==(const EpochRange&) const = default;
};

// The range of local calendar days from fromDate to toDate ("%Y-%m-%d", both included) in the
// computer's time zone. A start midnight skipped by a clock change resolves to the first instant
// after the gap, a repeated one to its earlier instant; an end time 23:59:59 that occurs twice
// resolves to the later instant, one that is skipped to the last second before the gap.
// Errors: "Invalid fromDate '<text>': <reason>", "Invalid toDate '<text>': <reason>" (in this order),
// then "toDate must be on or after fromDate".
[[nodiscard]] Result<EpochRange> parse_local_date_range_to_epoch_seconds(std::string_view from_date,
                                                                         std::string_view to_date);

// Drops the rows whose time lies outside the range (both ends included): servers that ignore the
// requested range, or round it to whole weeks or months, answer more than was asked for. Rows whose
// time does not read as an instant are kept.
void keep_rows_in_range(std::vector<records::HistoricalQuoteRowOut>& rows, const EpochRange& range);

struct DateParts {
  std::string year;   // plain decimal
  std::string month;  // two digits
  std::string day;    // two digits
  bool operator==(const DateParts&) const = default;
};

// The parts of a "%Y-%m-%d" date, or the three placeholders unchanged when the text does not read.
DateParts iso_date_parts_or_placeholders(std::string_view date, std::string_view year_placeholder,
                                         std::string_view month_placeholder, std::string_view day_placeholder);

// Fills a historical URL template: first as a quote URL (build_quote_url: "{symbol}" percent-encoded
// and today's "{day}", "{month}", "{year}", "{hour}", "{minute}"), then "{fromEpochSec}",
// "{toEpochSec}", "{fromYear}", "{fromMonth}", "{fromDay}", "{toYear}", "{toMonth}", "{toDay}" and
// last "{interval}" (inserted as stored). Every occurrence is replaced; nothing else changes.
std::string resolve_historical_url(std::string_view url_template, std::string_view symbol, std::int64_t from_seconds,
                                   std::int64_t to_seconds, std::string_view interval, std::string_view from_date,
                                   std::string_view to_date);

struct HistoricalBody {
  std::string body;          // the answer decoded as UTF-8, invalid sequences replaced by U+FFFD
  std::string resolved_url;  // the URL that was requested
};

// One GET of the server's filled URL with the HTTP client of the current settings.
// Errors, in the order they are checked: "Import server URL is missing" (blank template), the date
// range's errors, the HTTP client factory's error, "Historical request failed: <client message>",
// "Historical request failed: HTTP <status> <reason phrase>" (final status outside 200..299),
// "Historical response body error: <client message>".
[[nodiscard]] Result<HistoricalBody> download_historical_body_with_url(Context& app, const records::ImportServer& server,
                                                                       std::string_view symbol, std::string_view from_date,
                                                                       std::string_view to_date);

// Downloads and reads the rows of the range, oldest first without two rows in the same second. Errors: the
// download's, then the reading's (historical_rows.h).
[[nodiscard]] Result<std::vector<records::HistoricalQuoteRowOut>> download_historical_quotes(
    Context& app, const records::ImportServer& server, std::string_view symbol, std::string_view from_date,
    std::string_view to_date);

// Downloads and reads like download_historical_quotes, but a reading error goes into the result's
// "error" (with no rows) beside the resolved URL and the raw answer. Errors: the download's only.
[[nodiscard]] Result<records::HistoricalImportTestResultOut> test_historical_import_config(
    Context& app, const records::ImportServer& server, std::string_view symbol, std::string_view from_date,
    std::string_view to_date);

}  // namespace zentrova::quotes
