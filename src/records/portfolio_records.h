#pragma once
// Items, transactions, recurring templates and the records derived from them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/json_form.h"

namespace zentrova::records {

// The kinds of transaction, by their stored and wire texts (letter case counts). A record holds a
// Word of them: a stored row may hold another text, which is kept and takes part in no rule of a kind.
enum class TransactionType {
  kBuy,       // units bought; gets a cash mirror
  kSell,      // units sold; gets a cash mirror
  kDividend,  // money paid out by the item; gets a cash mirror
  kCredit,    // money into the cash item
  kDebit,     // money out of the cash item
};
ZENTROVA_ENUM(TransactionType, "buy", "sell", "dividend", "credit", "debit");

// How often a recurring template comes due; a template holds a Word of them, as a transaction its type.
enum class RecurringFrequency { kWeekly, kMonthly, kYearly };
ZENTROVA_ENUM(RecurringFrequency, "weekly", "monthly", "yearly");

struct InvestmentItem {
  std::string id;
  std::string symbol;
  std::string name;
  std::string category;
  std::optional<std::string> color;
  std::optional<std::string> note;
  std::optional<std::string> server_id;
  std::optional<std::string> import_server_id;
  std::optional<std::string> import_symbol;
  bool currency_conversion_enabled = false;
  std::optional<std::string> currency_conversion_item_id;
  bool is_system = false;
  bool operator==(const InvestmentItem&) const = default;
};

struct Transaction {
  std::string id;
  std::string item_id;
  Word<TransactionType> type = TransactionType::kBuy;
  std::string date;
  std::optional<double> quantity;
  std::optional<double> price;
  std::optional<double> amount;
  std::optional<double> taxes;
  std::optional<std::string> notes;
  std::optional<std::string> mirror_tx_id;
  std::optional<std::string> recurring_id;
  bool operator==(const Transaction&) const = default;
};

struct RecurringTransaction {
  std::string id;
  std::string item_id;
  Word<TransactionType> type = TransactionType::kBuy;
  Word<RecurringFrequency> frequency = RecurringFrequency::kMonthly;
  std::string start_date;
  std::optional<std::string> end_date;
  std::optional<double> quantity;
  std::optional<double> price;
  std::optional<double> amount;
  std::optional<double> taxes;
  std::optional<std::string> notes;
  std::optional<std::string> last_generated_date;
  bool operator==(const RecurringTransaction&) const = default;
};

struct GeneratedRecurringInstance {
  std::string transaction_id;
  std::string item_id;
  std::string item_name;
  Word<TransactionType> tx_type = TransactionType::kBuy;
  std::string date;
  std::optional<double> quantity;
  std::optional<double> price;
  std::optional<double> amount;
  std::optional<double> taxes;
  bool operator==(const GeneratedRecurringInstance&) const = default;
};

struct SplitApplyPayload {
  std::string item_id;
  std::string formula;
  std::string start_date;
  std::string end_date;
  std::string start_at;
  std::string end_at;
  std::vector<std::string> affected_quote_ids;
  bool operator==(const SplitApplyPayload&) const = default;
};

struct QtyAndCostResult {
  double quantity = 0;
  double cost_basis = 0;
  bool operator==(const QtyAndCostResult&) const = default;
};

// What an item's transactions add up to for its row of the portfolio table: the first-in-first-out
// quantity and cost basis, the sum of its dividends that no cash mirror booked (`unbooked`), the sum of
// those received on dates when units were held (`whileHeld`, mirrored or not), the number of its
// transactions, and the price of its latest buy or sell that has one (`lastTradePrice`: what a holding
// is worth while the item has no quote).
struct ItemHolding {
  double quantity = 0;
  double cost_basis = 0;
  double unbooked = 0;
  double while_held = 0;
  std::uint64_t transaction_count = 0;
  std::optional<double> last_trade_price;
  bool operator==(const ItemHolding&) const = default;
};

ZENTROVA_RECORD(InvestmentItem);
ZENTROVA_RECORD(Transaction);
ZENTROVA_RECORD(RecurringTransaction);
ZENTROVA_RECORD(GeneratedRecurringInstance);
ZENTROVA_RECORD(SplitApplyPayload);
ZENTROVA_RECORD(QtyAndCostResult);
ZENTROVA_RECORD(ItemHolding);

}  // namespace zentrova::records
