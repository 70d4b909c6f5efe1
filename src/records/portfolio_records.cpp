/*
 * Defines the field tables of items, transactions, recurring templates and the records derived
 * from them, each built once on first use and returned by reference. Key spelling differs between
 * records: transactions, templates and generated instances use snake_case, the others camelCase.
 * The keys must therefore be kept record by record and not be unified.
 */
#include "records/portfolio_records.h"

namespace zentrova::records {

const std::vector<FieldDesc<InvestmentItem>>& RecordDesc<InvestmentItem>::fields() {
  using R = InvestmentItem;
  // The optional members can be absent, which differs from an empty text; the two flags are plain
  // and start as false.
  static const std::vector<FieldDesc<R>> f{
      field("id", &R::id),
      field("symbol", &R::symbol),
      field("name", &R::name),
      field("category", &R::category),
      field("color", &R::color),
      field("note", &R::note),
      field("serverId", &R::server_id),
      field("importServerId", &R::import_server_id),
      field("importSymbol", &R::import_symbol),
      field("currencyConversionEnabled", &R::currency_conversion_enabled),
      field("currencyConversionItemId", &R::currency_conversion_item_id),
      field("isSystem", &R::is_system),
  };
  return f;
}

const std::vector<FieldDesc<Transaction>>& RecordDesc<Transaction>::fields() {
  using R = Transaction;
  // The numbers are optionals, so a missing price stays distinct from a price of 0. type is a
  // Word, so a text outside the enum is kept, and code that branches on it must expect one.
  static const std::vector<FieldDesc<R>> f{
      field("id", &R::id),
      field("item_id", &R::item_id),
      field("type", &R::type),
      field("date", &R::date),
      field("quantity", &R::quantity),
      field("price", &R::price),
      field("amount", &R::amount),
      field("taxes", &R::taxes),
      field("notes", &R::notes),
      field("mirror_tx_id", &R::mirror_tx_id),
      field("recurring_id", &R::recurring_id),
  };
  return f;
}

const std::vector<FieldDesc<RecurringTransaction>>& RecordDesc<RecurringTransaction>::fields() {
  using R = RecurringTransaction;
  // The keys shared with Transaction are spelled alike, but this record has start_date and
  // end_date in place of date, and end_date may be absent.
  static const std::vector<FieldDesc<R>> f{
      field("id", &R::id),
      field("item_id", &R::item_id),
      field("type", &R::type),
      field("frequency", &R::frequency),
      field("start_date", &R::start_date),
      field("end_date", &R::end_date),
      field("quantity", &R::quantity),
      field("price", &R::price),
      field("amount", &R::amount),
      field("taxes", &R::taxes),
      field("notes", &R::notes),
      field("last_generated_date", &R::last_generated_date),
  };
  return f;
}

const std::vector<FieldDesc<GeneratedRecurringInstance>>& RecordDesc<GeneratedRecurringInstance>::fields() {
  using R = GeneratedRecurringInstance;
  // Here the keys are transaction_id and tx_type, where Transaction has id and type, so the two
  // forms are not interchangeable.
  static const std::vector<FieldDesc<R>> f{
      field("transaction_id", &R::transaction_id),
      field("item_id", &R::item_id),
      field("item_name", &R::item_name),
      field("tx_type", &R::tx_type),
      field("date", &R::date),
      field("quantity", &R::quantity),
      field("price", &R::price),
      field("amount", &R::amount),
      field("taxes", &R::taxes),
  };
  return f;
}

const std::vector<FieldDesc<SplitApplyPayload>>& RecordDesc<SplitApplyPayload>::fields() {
  using R = SplitApplyPayload;
  // Dates, times and the formula are plain strings; nothing here checks their format or that the
  // start precedes the end.
  static const std::vector<FieldDesc<R>> f{
      field("itemId", &R::item_id),
      field("formula", &R::formula),
      field("startDate", &R::start_date),
      field("endDate", &R::end_date),
      field("startAt", &R::start_at),
      field("endAt", &R::end_at),
      field("affectedQuoteIds", &R::affected_quote_ids),
  };
  return f;
}

const std::vector<FieldDesc<QtyAndCostResult>>& RecordDesc<QtyAndCostResult>::fields() {
  using R = QtyAndCostResult;
  static const std::vector<FieldDesc<R>> f{
      field("quantity", &R::quantity),
      field("costBasis", &R::cost_basis),
  };
  return f;
}

const std::vector<FieldDesc<ItemHolding>>& RecordDesc<ItemHolding>::fields() {
  using R = ItemHolding;
  // unbooked and whileHeld overlap and must not be added: a dividend of 10 without a cash mirror,
  // received while units were held, counts 10 in both. lastTradePrice is absent when no buy or
  // sell has a price.
  static const std::vector<FieldDesc<R>> f{
      field("quantity", &R::quantity),
      field("costBasis", &R::cost_basis),
      field("unbooked", &R::unbooked),
      field("whileHeld", &R::while_held),
      field("transactionCount", &R::transaction_count),
      field("lastTradePrice", &R::last_trade_price),
  };
  return f;
}

}  // namespace zentrova::records
