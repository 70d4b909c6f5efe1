/*
 * Checks that each TxType value and its text convert both ways, and which types the three text
 * predicates accept.
 */
#include <gtest/gtest.h>

#include "portfolio/tx_type.h"

namespace zentrova::portfolio {
namespace {

TEST(TxType, TextsReadBackAndOtherTextsNameNoType) {
  struct Case {
    TxType type;
    const char* text;
    bool trade, mirrored, cash;
  };
  // A dividend is mirrored without being a trade; credit and debit are the two cash movements, and
  // neither is mirrored.
  const Case cases[] = {
      {TxType::kBuy, "buy", true, true, false},
      {TxType::kSell, "sell", true, true, false},
      {TxType::kDividend, "dividend", false, true, false},
      {TxType::kCredit, "credit", false, false, true},
      {TxType::kDebit, "debit", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_text(c.type), c.text);
    EXPECT_EQ(tx_type_from_text(c.text), c.type);
    EXPECT_EQ(is_trade(std::string_view(c.text)), c.trade);
    EXPECT_EQ(is_mirrored(std::string_view(c.text)), c.mirrored);
    EXPECT_EQ(is_cash_movement(std::string_view(c.text)), c.cash);
  }
  // Matching is exact: another case, an outer space or a longer word gives no type and makes all
  // three predicates false.
  for (const char* other : {"", "Buy", "BUY", " buy", "buy ", "dividends", "kauf"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(tx_type_from_text(other), std::nullopt);
    EXPECT_FALSE(is_trade(std::string_view(other)) || is_mirrored(std::string_view(other)) ||
                 is_cash_movement(std::string_view(other)));
  }
  // Unlike tx_type_from_text, parse_tx_type answers unknown text with an error that quotes it.
  EXPECT_EQ(parse_tx_type("kauf").error(), "invalid transaction type 'kauf'");
  EXPECT_EQ(parse_tx_type("credit"), TxType::kCredit);
}

}  // namespace
}  // namespace zentrova::portfolio
