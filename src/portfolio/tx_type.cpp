#include "portfolio/tx_type.h"

#include <array>
#include <string>
#include <utility>

namespace zentrova::portfolio {
namespace {

constexpr std::array<std::pair<TxType, std::string_view>, 5> kTexts = {{
    {TxType::kBuy, "buy"},
    {TxType::kSell, "sell"},
    {TxType::kDividend, "dividend"},
    {TxType::kCredit, "credit"},
    {TxType::kDebit, "debit"},
}};

}  // namespace

std::string_view to_text(TxType type) {
  for (const auto& [t, text] : kTexts) {
    if (t == type) return text;
  }
  return {};
}

std::optional<TxType> tx_type_from_text(std::string_view text) {
  for (const auto& [t, name] : kTexts) {
    if (name == text) return t;
  }
  return std::nullopt;
}

Result<TxType> parse_tx_type(std::string_view text) {
  if (auto type = tx_type_from_text(text)) return *type;
  return fail("invalid transaction type '" + std::string(text) + "'");
}

bool is_trade(std::string_view text) {
  auto type = tx_type_from_text(text);
  return type && is_trade(*type);
}

bool is_mirrored(std::string_view text) {
  auto type = tx_type_from_text(text);
  return type && is_mirrored(*type);
}

bool is_cash_movement(std::string_view text) {
  auto type = tx_type_from_text(text);
  return type && is_cash_movement(*type);
}

}  // namespace zentrova::portfolio
