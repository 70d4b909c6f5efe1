#include "portfolio/tx_type.h"

#include <fmt/format.h>

#include <string>

namespace zentrova::portfolio {
namespace {

template <class E>
std::string_view name_of(E value) {
  return records::EnumDesc<E>::names()[static_cast<std::size_t>(value)];
}

template <class E>
std::optional<E> named(std::string_view text) {
  const auto& names = records::EnumDesc<E>::names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

template <class E>
std::string unknown_kind_error(std::string_view row, std::string_view field, std::string_view text) {
  return fmt::format("{} has the {} '{}', expected {}; it is kept in the file unchanged", row, field, text,
                     records::expected_names(records::EnumDesc<E>::names()));
}

}  // namespace

std::string unknown_type_error(std::string_view row, std::string_view text) {
  return unknown_kind_error<TxType>(row, "type", text);
}

std::string unknown_frequency_error(std::string_view row, std::string_view text) {
  return unknown_kind_error<RecurringFrequency>(row, "frequency", text);
}

std::string_view to_text(TxType type) { return name_of(type); }

std::string_view to_text(RecurringFrequency frequency) { return name_of(frequency); }

std::optional<TxType> tx_type_from_text(std::string_view text) { return named<TxType>(text); }

std::optional<RecurringFrequency> frequency_from_text(std::string_view text) { return named<RecurringFrequency>(text); }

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
