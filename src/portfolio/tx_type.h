#pragma once
// The kinds of transaction (records::TransactionType) and the rules that follow from a kind. A record
// holds a word (TxWord): a kind's text, or another text that another program stored, which is kept
// as it is and takes part in no rule of a kind (every test below is false for it).
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "records/portfolio_records.h"

namespace zentrova::portfolio {

using TxType = records::TransactionType;
using RecurringFrequency = records::RecurringFrequency;
using TxWord = records::Word<TxType>;
using FrequencyWord = records::Word<RecurringFrequency>;

// The stored and wire text of a type.
[[nodiscard]] std::string_view to_text(TxType type);
// The stored and wire text of a frequency.
[[nodiscard]] std::string_view to_text(RecurringFrequency frequency);

// The type a text names, compared exactly (letter case counts); nothing for any other text.
[[nodiscard]] std::optional<TxType> tx_type_from_text(std::string_view text);
// The frequency a text names, compared exactly; nothing for any other text.
[[nodiscard]] std::optional<RecurringFrequency> frequency_from_text(std::string_view text);

// As tx_type_from_text, for input that must name a type. Error: "invalid transaction type '<text>'".
[[nodiscard]] Result<TxType> parse_tx_type(std::string_view text);

// Buy or sell: a trade of units at a price.
[[nodiscard]] constexpr bool is_trade(TxType type) { return type == TxType::kBuy || type == TxType::kSell; }

// Buy, sell or dividend: the kinds that get a cash mirror.
[[nodiscard]] constexpr bool is_mirrored(TxType type) { return is_trade(type) || type == TxType::kDividend; }

// Credit or debit: a movement of cash.
[[nodiscard]] constexpr bool is_cash_movement(TxType type) { return type == TxType::kCredit || type == TxType::kDebit; }

// The same tests on a stored type's text and on a record's word; false for a text that names no type.
[[nodiscard]] bool is_trade(std::string_view text);
[[nodiscard]] bool is_mirrored(std::string_view text);
[[nodiscard]] bool is_cash_movement(std::string_view text);
[[nodiscard]] bool is_trade(const TxWord& word);
[[nodiscard]] bool is_mirrored(const TxWord& word);
[[nodiscard]] bool is_cash_movement(const TxWord& word);

}  // namespace zentrova::portfolio
