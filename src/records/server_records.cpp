/*
 * Lists the JSON keys of the server definitions, of the document that holds both server lists, and
 * of the notice about servers from a portfolio file. The records build on one another: the
 * document holds quote and import servers, a quote server may hold a JSON path and a historical
 * part, and a notice holds changes with their field differences. A member added to a struct but
 * not to its table still counts in the struct's ==, and so in same_but_update_time, yet has no key
 * here.
 */
#include "records/server_records.h"

namespace zentrova::records {

const std::vector<FieldDesc<QuoteJsonPath>>& RecordDesc<QuoteJsonPath>::fields() {
  using R = QuoteJsonPath;
  static const std::vector<FieldDesc<R>> f{
      field("price", &R::price), field("open", &R::open),     field("low", &R::low),
      field("high", &R::high),   field("volume", &R::volume),
  };
  return f;
}

// From url to volumeField these keys match those of ImportServer in name and order, but here they
// sit in an object nested under a quote server's "historical".
const std::vector<FieldDesc<HistoricalQuoteConfig>>& RecordDesc<HistoricalQuoteConfig>::fields() {
  using R = HistoricalQuoteConfig;
  static const std::vector<FieldDesc<R>> f{
      field("enabled", &R::enabled),
      field("info", &R::info),
      field("url", &R::url),
      field("format", &R::format),
      field("interval", &R::interval),
      field("timeField", &R::time_field),
      field("priceField", &R::price_field),
      field("openField", &R::open_field),
      field("lowField", &R::low_field),
      field("highField", &R::high_field),
      field("volumeField", &R::volume_field),
  };
  return f;
}

const std::vector<FieldDesc<QuoteServer>>& RecordDesc<QuoteServer>::fields() {
  using R = QuoteServer;
  // A server without selectorMode reads as html and one without regex gets an empty text, so older
  // or shorter definitions still load with set values. Note that "jsonPath" occurs twice in the
  // format: as the key of the path record below and as a value of selectorMode.
  static const std::vector<FieldDesc<R>> f{
      field("name", &R::name),
      field("url", &R::url),
      field("symbolSearchUrl", &R::symbol_search_url),
      field("info", &R::info),
      field_default("selectorMode", &R::selector_mode, QuoteSelectorMode::html),
      field("htmlSelector", &R::html_selector),
      field("numberFormat", &R::number_format),
      field_default("regex", &R::regex, std::string()),
      field("jsonPath", &R::json_path),
      field("jsRendered", &R::js_rendered),
      field("historical", &R::historical),
      field_default_none("updatedAt", &R::updated_at),
  };
  return f;
}

const std::vector<FieldDesc<ImportServer>>& RecordDesc<ImportServer>::fields() {
  using R = ImportServer;
  static const std::vector<FieldDesc<R>> f{
      field("name", &R::name),
      field("info", &R::info),
      field("symbolSearchUrl", &R::symbol_search_url),
      field("symbolType", &R::symbol_type),
      field("numberFormat", &R::number_format),
      field("url", &R::url),
      field("format", &R::format),
      field("interval", &R::interval),
      field("timeField", &R::time_field),
      field("priceField", &R::price_field),
      field("openField", &R::open_field),
      field("lowField", &R::low_field),
      field("highField", &R::high_field),
      field("volumeField", &R::volume_field),
      field("updatedAt", &R::updated_at),
  };
  return f;
}

// Either list may be missing: a document with only quoteServers reads with no import servers, and
// an empty object gives two empty lists.
const std::vector<FieldDesc<ServerConfigFile>>& RecordDesc<ServerConfigFile>::fields() {
  using R = ServerConfigFile;
  static const std::vector<FieldDesc<R>> f{
      field_default("quoteServers", &R::quote_servers, std::vector<QuoteServer>{}),
      field_default("importServers", &R::import_servers, std::vector<ImportServer>{}),
  };
  return f;
}

const std::vector<FieldDesc<ServerFieldDifference>>& RecordDesc<ServerFieldDifference>::fields() {
  using R = ServerFieldDifference;
  static const std::vector<FieldDesc<R>> f{
      field("field", &R::field),
      field("yours", &R::yours),
      field("file", &R::file),
  };
  return f;
}

// A change read without previousAddress has none, which marks a server the user lacks; differences
// then defaults to an empty list.
const std::vector<FieldDesc<PortfolioServerChange>>& RecordDesc<PortfolioServerChange>::fields() {
  using R = PortfolioServerChange;
  static const std::vector<FieldDesc<R>> f{
      field("kind", &R::kind),
      field("name", &R::name),
      field("address", &R::address),
      field_default_none("previousAddress", &R::previous_address),
      field_default("differences", &R::differences, std::vector<ServerFieldDifference>{}),
  };
  return f;
}

// All three keys have defaults, so an empty object reads as a notice that offers and refuses
// nothing.
const std::vector<FieldDesc<PortfolioServerNotice>>& RecordDesc<PortfolioServerNotice>::fields() {
  using R = PortfolioServerNotice;
  static const std::vector<FieldDesc<R>> f{
      field_default("added", &R::added, std::vector<PortfolioServerChange>{}),
      field_default("replacements", &R::replacements, std::vector<PortfolioServerChange>{}),
      field_default_none("refused", &R::refused),
  };
  return f;
}

}  // namespace zentrova::records
