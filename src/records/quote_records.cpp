/*
 * Ties the quote records to their JSON keys, which is the form in which they are read and written.
 * Each fields() builds a table of key and member pairs on its first call and hands out a reference
 * to that one const table from then on. The compiler checks the member pointers but not the key
 * strings, so a mistyped key still builds. Rows, latest prices and metrics spell compound keys in
 * snake_case, while refresh results and test replies use camelCase.
 */
#include "records/quote_records.h"

namespace zentrova::records {

const std::vector<FieldDesc<QuoteHistoryRow>>& RecordDesc<QuoteHistoryRow>::fields() {
  using R = QuoteHistoryRow;
  // As a function-local static the table is initialised once, even if several threads make the
  // first call together, and the returned reference stays valid until the program ends.
  static const std::vector<FieldDesc<R>> f{
      field("id", &R::id),     field("item_id", &R::item_id), field("timestamp", &R::timestamp), field("price", &R::price),
      field("open", &R::open), field("low", &R::low),         field("high", &R::high),           field("volume", &R::volume),
  };
  return f;
}

const std::vector<FieldDesc<LatestPrice>>& RecordDesc<LatestPrice>::fields() {
  using R = LatestPrice;
  static const std::vector<FieldDesc<R>> f{
      field("item_id", &R::item_id), field("price", &R::price), field("timestamp", &R::timestamp), field("open", &R::open),
      field("low", &R::low),         field("high", &R::high),   field("volume", &R::volume),
  };
  return f;
}

// The latest, previous and timeframe values come as pairs of timestamp and price, but each half is
// an optional of its own, so this table does not force a pair to be complete.
const std::vector<FieldDesc<QuoteMetricsRow>>& RecordDesc<QuoteMetricsRow>::fields() {
  using R = QuoteMetricsRow;
  static const std::vector<FieldDesc<R>> f{
      field("item_id", &R::item_id),
      field("quote_count", &R::quote_count),
      field("latest_timestamp", &R::latest_timestamp),
      field("latest_price", &R::latest_price),
      field("previous_timestamp", &R::previous_timestamp),
      field("previous_price", &R::previous_price),
      field("timeframe_timestamp", &R::timeframe_timestamp),
      field("timeframe_price", &R::timeframe_price),
  };
  return f;
}

const std::vector<FieldDesc<HistoricalQuoteRowOut>>& RecordDesc<HistoricalQuoteRowOut>::fields() {
  using R = HistoricalQuoteRowOut;
  static const std::vector<FieldDesc<R>> f{
      field("timestamp", &R::timestamp), field("price", &R::price),   field("open", &R::open), field("low", &R::low),
      field("high", &R::high),           field("volume", &R::volume),
  };
  return f;
}

// The price is optional here, unlike in LatestPrice, so a result can carry an error and no price.
// The item id goes under "itemId", not the "item_id" of the stored rows.
const std::vector<FieldDesc<QuoteResultOut>>& RecordDesc<QuoteResultOut>::fields() {
  using R = QuoteResultOut;
  static const std::vector<FieldDesc<R>> f{
      field("symbol", &R::symbol),       field("price", &R::price),
      field("open", &R::open),           field("low", &R::low),
      field("high", &R::high),           field("volume", &R::volume),
      field("timestamp", &R::timestamp), field("error", &R::error),
      field("itemId", &R::item_id),
  };
  return f;
}

const std::vector<FieldDesc<QuoteProgressOut>>& RecordDesc<QuoteProgressOut>::fields() {
  using R = QuoteProgressOut;
  static const std::vector<FieldDesc<R>> f{field("itemId", &R::item_id), field("result", &R::result)};
  return f;
}

const std::vector<FieldDesc<TestServerResultOut>>& RecordDesc<TestServerResultOut>::fields() {
  using R = TestServerResultOut;
  static const std::vector<FieldDesc<R>> f{
      field("bodyLength", &R::body_length),
      field("rawBody", &R::raw_body),
      field("selectorResult", &R::selector_result),
      field("selectorError", &R::selector_error),
      field("raw", &R::raw),
      field("price", &R::price),
      field("open", &R::open),
      field("low", &R::low),
      field("high", &R::high),
      field("volume", &R::volume),
      field("error", &R::error),
  };
  return f;
}

// The entries of extractedRows are HistoricalQuoteRowOut records, so a key changed in that table
// changes this reply too.
const std::vector<FieldDesc<HistoricalImportTestResultOut>>& RecordDesc<HistoricalImportTestResultOut>::fields() {
  using R = HistoricalImportTestResultOut;
  static const std::vector<FieldDesc<R>> f{
      field("resolvedUrl", &R::resolved_url),
      field("bodyLength", &R::body_length),
      field("rawBody", &R::raw_body),
      field("extractedRows", &R::extracted_rows),
      field("error", &R::error),
  };
  return f;
}

}  // namespace zentrova::records
