/*
 * Holds the built-in servers as JSON text in the program and turns that text into records on
 * request. The raw text and the parsed lists come from the same literal, so the two cannot drift
 * apart. A quote server finds its price either by a JSON path or by an HTML selector with a
 * regular expression whose group is named `price`; an import server names the fields of the series
 * it reads. Server names serve as identity when the lists are merged into the stored ones: a
 * renamed entry is appended as a new server, and the stored one keeps its old name.
 */
#include "settings/builtin_servers.h"

#include "base/logging.h"

namespace zentrova::settings {
namespace {

// The built-in servers: seven quote servers and three import servers, in the form the server
// document reader accepts from text. Each server ends with the key "updated_at", which no server
// record knows: built-in servers read without an update time.
constexpr std::string_view kBuiltinServersDocument = R"json(
{
  "quoteServers": [
    {
      "name": "Yahoo Finance",
      "url": "https://chart.quotefeed.example/v8/finance/chart/{symbol}?interval=1d&range=1d",
      "symbolSearchUrl": "https://www.quotefeed.example/lookup?s={name}",
      "info": "Ticker (e.g. GOOG, AAPL, MSFT) with optional exchange suffix (e.g. SIE.F, SAP.DE)",
      "htmlSelector": null,
      "selectorMode": "jsonPath",
      "numberFormat": "en-US",
      "jsonPath": {
        "price": "$.chart.result[0].meta.regularMarketPrice"
      },
      "jsRendered": false,
      "historical": null,
      "updated_at": null
    },
    {
      "name": "DE-Tradegate",
      "url": "https://www.exchange-one.example/orderbuch.php?isin={symbol}",
      "symbolSearchUrl": "https://www.exchange-one.example/kurssuche.php?suche={name}",
      "info": "Symbol is ISIN (e.g. DE0007164600 for SAP)",
      "htmlSelector": "#bid",
      "numberFormat": "de-DE",
      "regex": "(?<price>[\\d.,]+)",
      "jsRendered": false,
      "historical": null,
      "updated_at": null
    },
    {
      "name": "Oanda FX to USD",
      "url": "https://www.fx-converter.example/currency-converter/en/?from={symbol}&to=USD&amount=1",
      "symbolSearchUrl": "https://www.fx-converter.example/currency-converter/en/?from={name}&to=USD&amount=1",
      "info": "Symbol is 3-letter base currency code (e.g. EUR, GBP, JPY) converted to USD",
      "htmlSelector": ".cc-rates",
      "numberFormat": "en-US",
      "regex": "(?<price>[\\d.,]+)",
      "jsRendered": true,
      "historical": null,
      "updated_at": null
    },
    {
      "name": "Oanda FX to BRL",
      "url": "https://www.fx-converter.example/currency-converter/en/?from={symbol}&to=BRL&amount=1",
      "symbolSearchUrl": null,
      "info": "Symbol is 3-letter base currency code (e.g. EUR, GBP, JPY) converted to BRL",
      "htmlSelector": ".cc-rates",
      "numberFormat": "en-US",
      "regex": "(?<price>[\\d.,]+)",
      "jsRendered": true,
      "historical": null,
      "updated_at": null
    },
    {
      "name": "Yahoo Currencies",
      "url": "https://chart.quotefeed.example/v8/finance/chart/{symbol}=x?interval=1d&range=1d",
      "symbolSearchUrl": "https://www.quotefeed.example/lookup?s={name}",
      "info": "From/to currency symbols, e.g., EURUSD for EUR to USD exchange rate",
      "htmlSelector": null,
      "selectorMode": "jsonPath",
      "numberFormat": "en-US",
      "jsonPath": {
        "price": "$.chart.result[0].meta.regularMarketPrice"
      },
      "jsRendered": false,
      "historical": null,
      "updated_at": null
    },
    {
      "name": "DE-Gettex",
      "url": "https://www.exchange-two.example/en/fund/{symbol}/",
      "symbolSearchUrl": "https://www.exchange-two.example/en/fund-search/?search={name}",
      "info": "Symbol is ISIN",
      "htmlSelector": ".last-price .v-tick-flash",
      "numberFormat": "en-US",
      "regex": "(?<price>[0-9.,]+)",
      "jsRendered": true,
      "historical": null,
      "updated_at": null
    },
    {
      "name": "DE-Onvista Anleihen",
      "url": "https://www.bond-portal.example/anleihen/{symbol}",
      "symbolSearchUrl": "https://www.bond-portal.example/anleihen/finder",
      "info": "Anleihe ISIN",
      "htmlSelector": "data[value]",
      "numberFormat": "de-DE",
      "regex": "(?<price>[\\d.,]+)",
      "jsRendered": false,
      "historical": null,
      "updated_at": null
    }
  ],
  "importServers": [
    {
      "name": "Yahoo Finance History",
      "info": "Yahoo Finance ticker symbol (e.g. GOOG, AAPL, MSFT) with opt. exchange suffix (e.g. SIE.F, SAP.DE)",
      "symbolSearchUrl": "https://www.quotefeed.example/lookup?s={name}",
      "symbolType": null,
      "numberFormat": "en-US",
      "url": "https://chart.quotefeed.example/v8/finance/chart/{symbol}?period1={fromEpochSec}&period2={toEpochSec}&interval={interval}&events=history",
      "format": "json",
      "interval": "1d",
      "timeField": "chart.result[0].timestamp[]",
      "priceField": "chart.result[0].indicators.quote[0].close[]",
      "openField": "chart.result[0].indicators.quote[0].open[]",
      "lowField": "chart.result[0].indicators.quote[0].low[]",
      "highField": "chart.result[0].indicators.quote[0].high[]",
      "volumeField": "chart.result[0].indicators.quote[0].volume[]",
      "updated_at": null
    },
    {
      "name": "Yahoo Currencies History",
      "info": "From/to currency symbols, e.g., EURUSD for EUR to USD exchange rate",
      "symbolSearchUrl": "https://www.quotefeed.example/lookup?s={name}",
      "symbolType": null,
      "numberFormat": "en-US",
      "url": "https://chart.quotefeed.example/v8/finance/chart/{symbol}=x?period1={fromEpochSec}&period2={toEpochSec}&interval={interval}&events=history",
      "format": "json",
      "interval": "1d",
      "timeField": "chart.result[0].timestamp[]",
      "priceField": "chart.result[0].indicators.quote[0].close[]",
      "openField": "chart.result[0].indicators.quote[0].open[]",
      "lowField": "chart.result[0].indicators.quote[0].low[]",
      "highField": "chart.result[0].indicators.quote[0].high[]",
      "volumeField": "chart.result[0].indicators.quote[0].volume[]",
      "updated_at": null
    },
    {
      "name": "Finanzfluss",
      "info": "ISIN",
      "symbolSearchUrl": "https://www.fund-data.example/informer/etf/suche?page=1&per=25&q={name}",
      "symbolType": null,
      "numberFormat": "en-US",
      "url": "https://api.fund-data.example/api/v1/funds/{symbol}/prices?startDate={fromYear}-{fromMonth}-{fromDay}&endDate={toYear}-{toMonth}-{toDay}",
      "format": "json",
      "interval": "1d",
      "timeField": "prices[].date",
      "priceField": "prices[].value",
      "openField": null,
      "lowField": null,
      "highField": null,
      "volumeField": null,
      "updated_at": null
    }
  ]
})json";

}  // namespace

// The raw literal begins with the line break that follows its opening delimiter; dropping one
// character makes the text start at the brace. If the document is ever moved up onto the
// delimiter's line, this would cut off the brace instead. The closing delimiter follows the last
// brace directly, so there is no line break to remove at the end. The view points into the literal
// and stays valid for the whole run. The delimiter word `json` is needed because the regular
// expressions contain a parenthesis followed by a quote, which would end a plain raw literal.
std::string_view builtin_servers_document() { return kBuiltinServersDocument.substr(1); }

// Parses the whole document on each call, so the caller owns the result and may change it without
// affecting later calls. An edit to the document reaches the stored lists only through the merge,
// which runs when the version key differs from the stored one.
records::ServerConfigFile default_server_config() {
  // Escapes pass through one level only, the JSON one: the raw literal keeps `\\d` as written, and
  // the reader turns it into `\d`, so the pattern becomes `(?<price>[\d.,]+)`. A single backslash
  // in the document would not be a valid JSON escape there.
  auto doc = records::from_text<records::ServerConfigFile>(builtin_servers_document());
  // The document is read as a whole, so one entry that does not fit costs both lists, not just
  // that entry.
  if (!doc) {
    log::get("app_lib::backend_facade")->error("failed to parse bundled servers.json: {}", doc.error());
    // Empty lists give the merge nothing to loop over, so the stored servers are neither replaced
    // nor removed in this case.
    return records::ServerConfigFile{};
  }
  // `*doc` is an lvalue inside the result object, so a plain return would copy both lists; the
  // move hands them over, and `doc` is not used again.
  return std::move(*doc);
}

}  // namespace zentrova::settings
