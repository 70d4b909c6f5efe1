#pragma once
// Quote rows, prices, metrics, refresh results and the replies of the two server tests.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/event.h"
#include "records/json_form.h"

namespace zentrova::records {

// One quote row: as the listings answer it (id the row id, timestamp the stored time) and as a
// command saves it (QuoteHistoryRowIn: id empty for a new row, timestamp any RFC 3339 time). Both
// directions use the same keys; read errors name it "QuoteHistoryRowIn", the form in which it is
// read.
struct QuoteHistoryRow {
  std::string id;
  std::string item_id;
  std::string timestamp;
  double price = 0;
  std::optional<double> open;
  std::optional<double> low;
  std::optional<double> high;
  std::optional<double> volume;
  bool operator==(const QuoteHistoryRow&) const = default;
};

using QuoteHistoryRowIn = QuoteHistoryRow;

struct LatestPrice {
  std::string item_id;
  double price = 0;
  std::string timestamp;
  std::optional<double> open;
  std::optional<double> low;
  std::optional<double> high;
  std::optional<double> volume;
  bool operator==(const LatestPrice&) const = default;
};

struct QuoteMetricsRow {
  std::string item_id;
  std::uint64_t quote_count = 0;
  std::optional<std::string> latest_timestamp;
  std::optional<double> latest_price;
  std::optional<std::string> previous_timestamp;
  std::optional<double> previous_price;
  std::optional<std::string> timeframe_timestamp;
  std::optional<double> timeframe_price;
  bool operator==(const QuoteMetricsRow&) const = default;
};

struct HistoricalQuoteRowOut {
  std::string timestamp;
  double price = 0;
  std::optional<double> open;
  std::optional<double> low;
  std::optional<double> high;
  std::optional<double> volume;
  bool operator==(const HistoricalQuoteRowOut&) const = default;
};

struct QuoteResultOut {
  std::string symbol;
  std::optional<double> price;
  std::optional<double> open;
  std::optional<double> low;
  std::optional<double> high;
  std::optional<double> volume;
  std::string timestamp;
  std::optional<std::string> error;
  std::string item_id;  // the id of the item the result belongs to, exactly as the caller gave it
  bool operator==(const QuoteResultOut&) const = default;
};

struct QuoteProgressOut {
  std::string item_id;
  QuoteResultOut result;
  bool operator==(const QuoteProgressOut&) const = default;
};

// The result of one extraction: the reply of the quote-server test, and what a fetch extracts.
struct TestServerResultOut {
  std::uint64_t body_length = 0;
  std::string raw_body;
  std::optional<std::string> selector_result;
  std::optional<std::string> selector_error;
  std::optional<std::string> raw;
  std::optional<double> price;
  std::optional<double> open;
  std::optional<double> low;
  std::optional<double> high;
  std::optional<double> volume;
  std::optional<std::string> error;
  bool operator==(const TestServerResultOut&) const = default;
};

struct HistoricalImportTestResultOut {
  std::string resolved_url;
  std::uint64_t body_length = 0;
  std::string raw_body;
  std::vector<HistoricalQuoteRowOut> extracted_rows;
  std::optional<std::string> error;
  bool operator==(const HistoricalImportTestResultOut&) const = default;
};

ZENTROVA_RECORD_NAMED(QuoteHistoryRow, "QuoteHistoryRowIn");
ZENTROVA_RECORD(LatestPrice);
ZENTROVA_RECORD(QuoteMetricsRow);
ZENTROVA_RECORD(HistoricalQuoteRowOut);
ZENTROVA_RECORD(QuoteResultOut);
ZENTROVA_RECORD(QuoteProgressOut);
ZENTROVA_RECORD(TestServerResultOut);
ZENTROVA_RECORD(HistoricalImportTestResultOut);

// One item's result of a refresh run, as it arrives.
inline constexpr Event<QuoteProgressOut> kQuotesProgressEvent{"quotes:progress"};

}  // namespace zentrova::records
