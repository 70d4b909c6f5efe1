/*
 * Gets one item's quote from its server and, in a separate step, converts it with another item's
 * latest stored price. The fetch looks up the server by name, fills in the URL, then goes either
 * through the sidecar or through an HTTP GET and the extraction; both routes end in the same
 * extraction record. Problems are written into the result instead of being returned as failures,
 * so a caller has to look at the result's error. The conversion takes such a result and hands it
 * back unchanged when it has no price.
 */
#include "quotes/quote_fetch.h"

#include <cmath>

#include "base/logging.h"
#include "base/time_text.h"
#include "base/utf8.h"
#include "portfolio/quote_scans.h"
#include "portfolio/quote_store.h"
#include "quotes/quote_extract.h"
#include "quotes/quote_http.h"
#include "quotes/quote_url.h"

namespace zentrova::quotes {
namespace {

constexpr std::string_view kLogTarget = "app_lib::quote_ops";

}  // namespace

ServersByName servers_by_name(const std::vector<records::QuoteServer>& servers) {
  ServersByName out;
  for (const auto& s : servers) out.insert_or_assign(s.name, s);
  return out;
}

records::QuoteResultOut cancelled_quote_result(const records::InvestmentItem& item) {
  records::QuoteResultOut r;
  r.symbol = item.symbol;
  r.item_id = item.id;
  r.timestamp = now_utc_timestamp_millis_zero();
  r.error = "Cancelled";
  return r;
}

void fail_quote_result(records::QuoteResultOut& result, std::string error) {
  result.price.reset();
  result.open.reset();
  result.low.reset();
  result.high.reset();
  result.error = std::move(error);
}

void log_quote_fetch_failure(std::string_view item_name, const std::optional<std::string>& server_url,
                             std::optional<std::uint64_t> downloaded_size, std::string_view error) {
  auto logger = log::get(kLogTarget);
  // The level is tested first so that no text is built for a line that would be dropped.
  if (!logger->should_log(spdlog::level::warn)) return;
  std::string url = server_url ? std::string(trim_white_space(*server_url)) : std::string();
  if (url.empty()) url = "n/a";
  std::string size = downloaded_size ? std::to_string(*downloaded_size) : std::string("n/a");
  logger->warn("quote fetch failed: item='{}' server_url='{}' downloaded_file_size='{}' error='{}'", item_name, url, size,
               error);
}

FetchOutcome fetch_quote_for_item(Context& app, const records::InvestmentItem& item, const ServersByName& servers,
                                  const settings::HttpClient& client, const FetchControls& controls) {
  FetchOutcome out;
  out.result.symbol = item.symbol;
  out.result.item_id = item.id;
  out.result.timestamp = now_utc_timestamp_millis_zero();
  auto& r = out.result;

  if (!item.server_id || item.server_id->empty()) {
    r.error = "Server not configured";
    return out;
  }
  auto found = servers.find(*item.server_id);
  if (found == servers.end()) {
    r.error = "Server not found";
    return out;
  }
  const records::QuoteServer& server = found->second;
  // Stored before the request, so that a failed download can still be logged with its URL.
  out.server_url = build_quote_url(server.url, item.symbol);

  records::TestServerResultOut extraction;
  if (server.js_rendered) {
    SidecarLimits limits;
    limits.timeout = controls.sidecar_timeout;
    limits.cancelled = controls.cancelled;
    auto response = run_js_sidecar(app, server, item.symbol, limits);
    if (!response) {
      r.error = response.error();
      // A failed attempt counts as 0 bytes, while the earlier returns leave the size absent, which
      // the failure line writes as "n/a".
      out.downloaded_size = 0;
      return out;
    }
    extraction = map_sidecar_to_extraction(*response);
  } else {
    settings::HttpRequestOptions options;
    options.cancelled = controls.cancelled;
    auto response = client.get(*out.server_url, options);
    if (!response) {
      // The kinds body and too_large share the "HTTP body error" prefix; every other kind is
      // reported as a request error.
      const bool body = response.error().kind == settings::HttpErrorKind::body ||
                        response.error().kind == settings::HttpErrorKind::too_large;
      r.error = (body ? "HTTP body error: " : "HTTP request error: ") + response.error().message;
      out.downloaded_size = 0;
      return out;
    }
    if (!response->is_success()) {
      // An error page never becomes a price, whatever a pattern finds in it.
      r.error = "HTTP status " + response->status_text();
      out.downloaded_size = response->body.size();
      return out;
    }
    ExtractControls extract_controls;
    extract_controls.cancelled = controls.cancelled;
    extract_controls.time_budget = controls.extract_time_budget;
    extraction = extract_quote_fields(to_utf8_lossy(std::move(response->body)), server, extract_controls);
  }

  // The fields are copied even when the extraction failed, so a result can hold an open value next
  // to an error, for example when a page's open was readable and its price wasn't.
  r.price = extraction.price;
  r.open = extraction.open;
  r.low = extraction.low;
  r.high = extraction.high;
  r.volume = extraction.volume;
  r.error = extraction.error;
  // After a download this is the size of the decoded text, which can differ from the bytes
  // received when invalid sequences were replaced.
  out.downloaded_size = extraction.body_length;
  if (r.price) log::get(kLogTarget)->trace("fetched {} {} quote: {}", item.name, r.timestamp, plain_decimal(*r.price));
  return out;
}

records::QuoteResultOut apply_currency_conversion(db::Connection& connection, const records::InvestmentItem& item,
                                                  records::QuoteResultOut result) {
  // A failed fetch passes through here with its own error, as there is no price to convert.
  if (!item.currency_conversion_enabled || !result.price) return result;
  if (!item.currency_conversion_item_id) {
    fail_quote_result(result, "Currency conversion item is not configured");
    return result;
  }
  auto rate_item = portfolio::parse_numeric_row_id(*item.currency_conversion_item_id);
  if (!rate_item) {
    fail_quote_result(result, "Currency conversion item id is invalid");
    return result;
  }
  const std::string read_failed = "Failed to read latest currency conversion quote";
  auto statement = portfolio::newest_quote_price_statement(connection);
  if (!statement || !statement->bind(1, *rate_item)) {
    fail_quote_result(result, read_failed);
    return result;
  }
  // The outer test catches a failed read and the inner one an empty answer, so a conversion item
  // without quotes gets its own message.
  auto row = statement->step();
  if (!row) {
    fail_quote_result(result, read_failed);
    return result;
  }
  if (!*row) {
    fail_quote_result(result, "Currency conversion item has no latest quote");
    return result;
  }
  auto rate = statement->read_real(0);
  if (!rate || !std::isfinite(*rate)) {
    fail_quote_result(result, read_failed);
    return result;
  }
  auto convert = [&](std::optional<double>& v) {
    // Absent values stay absent: with a rate of 0.5, a price of 100 becomes 50 and a missing low
    // stays missing.
    if (v) *v *= *rate;
  };
  convert(result.price);
  convert(result.open);
  convert(result.low);
  convert(result.high);
  // Two finite factors can still overflow, such as 1e200 times 1e200, so the products are checked
  // too. One bad product drops all four values, so no partly usable set is returned.
  for (const auto* v : {&result.price, &result.open, &result.low, &result.high}) {
    if (*v && !std::isfinite(**v)) {
      fail_quote_result(result, "Currency conversion result is not a finite number");
      return result;
    }
  }
  return result;
}

}  // namespace zentrova::quotes
