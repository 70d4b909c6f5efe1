/*
 * Converts between kinds and their texts through the name lookup in records, and lets the kind
 * rules of the header be asked of a text or a stored word.
 */
#include "portfolio/tx_type.h"

#include <string>

namespace zentrova::portfolio {
std::string_view to_text(TxType type) { return records::name_of(type); }

std::string_view to_text(RecurringFrequency frequency) { return records::name_of(frequency); }

std::optional<TxType> tx_type_from_text(std::string_view text) { return records::enum_named<TxType>(text); }

std::optional<RecurringFrequency> frequency_from_text(std::string_view text) {
  return records::enum_named<RecurringFrequency>(text);
}

Result<TxType> parse_tx_type(std::string_view text) {
  if (auto type = tx_type_from_text(text)) return *type;
  return fail("invalid transaction type '" + std::string(text) + "'");
}

bool is_trade(std::string_view text) {
  auto type = tx_type_from_text(text);
  // `*type` is a TxType, so this calls the constexpr rule in the header and not this function
  // again.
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

// The explicit string_view selects the text overload, so a word that names no kind ends up false
// there.
bool is_trade(const TxWord& word) { return is_trade(std::string_view(word.text())); }

bool is_mirrored(const TxWord& word) { return is_mirrored(std::string_view(word.text())); }

bool is_cash_movement(const TxWord& word) { return is_cash_movement(std::string_view(word.text())); }

}  // namespace zentrova::portfolio
