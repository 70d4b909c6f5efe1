#pragma once
// One item's quote: the fetch from its quote server (an HTTP GET and the extraction, or the
// page-rendering sidecar for a script-rendered server), the currency conversion through another
// item's latest price, and the helpers of the refresh run's item task (quote_refresh.h).
//
// Log target "app_lib::quote_ops".
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quotes/context.h"
#include "db/sqlite_db.h"
#include "extract/page_limits.h"
#include "quotes/sidecar_call.h"
#include "records/portfolio_records.h"
#include "records/quote_records.h"
#include "records/server_records.h"
#include "settings/http_client.h"

namespace zentrova::quotes {

// A run's servers by exact, case-sensitive name (a later server of the same name replaces an earlier).
using ServersByName = std::map<std::string, records::QuoteServer, std::less<>>;
[[nodiscard]] ServersByName servers_by_name(const std::vector<records::QuoteServer>& servers);

// What a fetch yields: the result (the item's symbol and id, the fetch's start time in whole UTC seconds,
// the values or the error), the filled server URL once the server was found, and the downloaded size
// in bytes (for the failure line).
struct FetchOutcome {
  records::QuoteResultOut result;
  std::optional<std::string> server_url;
  std::optional<std::uint64_t> downloaded_size;
};

struct FetchControls {
  const std::atomic<bool>* cancelled = nullptr;  // set: a download or render in progress is stopped
  std::chrono::milliseconds sidecar_timeout = kSidecarTimeout;
  // The extraction of a downloaded page stops with an error after this long, or once `cancelled`
  // is set (see extract_quote_fields).
  std::chrono::steady_clock::duration extract_time_budget = extract::kExtractTimeBudget;
};

// Fetches the item's quote; never fails as a whole (every problem is the result's `error`):
// "Server not configured", "Server not found", the sidecar's text, "HTTP request error: " or
// "HTTP body error: " + the client's description, "HTTP status " + code and reason for a final status
// outside 2xx, or the extraction's error. The body is decoded as UTF-8 (invalid sequences replaced)
// whatever charset the server declares. A result without `error` carries a finite price.
[[nodiscard]] FetchOutcome fetch_quote_for_item(Context& app, const records::InvestmentItem& item,
                                                const ServersByName& servers, const settings::HttpClient& client,
                                                const FetchControls& controls = {});

// The result of an item stopped by cancellation: the item's symbol and id, no values, the current
// time, "Cancelled".
[[nodiscard]] records::QuoteResultOut cancelled_quote_result(const records::InvestmentItem& item);

// Warning line "quote fetch failed: item='N' server_url='U' downloaded_file_size='S' error='E'"; an
// absent or blank URL and an absent size are written "n/a".
void log_quote_fetch_failure(std::string_view item_name, const std::optional<std::string>& server_url,
                             std::optional<std::uint64_t> downloaded_size, std::string_view error);

// Multiplies price, open, low and high (not volume) by the latest stored price of the item's
// conversion item when the item converts and the result has a price; otherwise returns it unchanged.
// Failure (price, open, low and high dropped, volume kept, `error` replaced): "Currency conversion
// item is not configured", "Currency conversion item id is invalid", "Currency conversion item has no
// latest quote", "Failed to read latest currency conversion quote" (also for a stored rate that is not
// a finite number), "Currency conversion result is not a finite number".
[[nodiscard]] records::QuoteResultOut apply_currency_conversion(db::Connection& connection,
                                                                const records::InvestmentItem& item,
                                                                records::QuoteResultOut result);

// Drops price, open, low and high and sets the error (volume is kept).
void fail_quote_result(records::QuoteResultOut& result, std::string error);

}  // namespace zentrova::quotes
