#pragma once
// The kinds of transaction. A record keeps its type as text (its stored and wire form); code that
// acts on the kind converts the text here and nowhere else.
#include <optional>
#include <string_view>

#include "base/result.h"

namespace zentrova::portfolio {

enum class TxType {
  kBuy,       // "buy": units bought; gets a cash mirror
  kSell,      // "sell": units sold; gets a cash mirror
  kDividend,  // "dividend": money paid out by the item; gets a cash mirror
  kCredit,    // "credit": money into the cash item
  kDebit,     // "debit": money out of the cash item
};

// The stored and wire text of a type.
[[nodiscard]] std::string_view to_text(TxType type);

// The type a text names, compared exactly (letter case counts); nothing for any other text. Rows
// with another text are kept and listed as stored, but no rule of a kind applies to them.
[[nodiscard]] std::optional<TxType> tx_type_from_text(std::string_view text);

// As tx_type_from_text, for input that must name a type. Error: "invalid transaction type '<text>'".
[[nodiscard]] Result<TxType> parse_tx_type(std::string_view text);

// Buy or sell: a trade of units at a price.
[[nodiscard]] constexpr bool is_trade(TxType type) { return type == TxType::kBuy || type == TxType::kSell; }

// Buy, sell or dividend: the kinds that get a cash mirror.
[[nodiscard]] constexpr bool is_mirrored(TxType type) { return is_trade(type) || type == TxType::kDividend; }

// Credit or debit: a movement of cash.
[[nodiscard]] constexpr bool is_cash_movement(TxType type) { return type == TxType::kCredit || type == TxType::kDebit; }

// The same tests on a type's text; false for a text that names no type.
[[nodiscard]] bool is_trade(std::string_view text);
[[nodiscard]] bool is_mirrored(std::string_view text);
[[nodiscard]] bool is_cash_movement(std::string_view text);

}  // namespace zentrova::portfolio
