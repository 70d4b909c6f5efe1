/*
 * Runs a table of trades and dividends through cash_mirror_of and compares the resulting cash
 * direction and amount, then calls cash_movement_of directly with a negative amount and with minus
 * zero. The sign of the net cash picks credit or debit, and the amount is expected without a sign.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "portfolio/cash_mirror.h"

namespace zentrova::portfolio {
namespace {

TEST(CashMirror, MoneyMovedByEachKindBecomesACreditOrDebit) {
  struct Case {
    const char* name;
    TxType type;
    double quantity, price, amount, taxes;
    CashMovement expected;
  };
  const Case cases[] = {
      {"buy pays price and taxes", TxType::kBuy, 10, 5, 0, 2, {TxType::kDebit, 52}},
      {"sell brings price less taxes", TxType::kSell, 10, 5, 0, 2, {TxType::kCredit, 48}},
      {"sell whose taxes exceed it", TxType::kSell, 10, 5, 0, 60, {TxType::kDebit, 10}},
      {"dividend less taxes", TxType::kDividend, 0, 0, 30, 5, {TxType::kCredit, 25}},
      {"dividend whose taxes exceed it", TxType::kDividend, 0, 0, 10, 20, {TxType::kDebit, 10}},
      {"quantity and price do not count for a dividend", TxType::kDividend, 3, 4, 10, 0, {TxType::kCredit, 10}},
      {"amount does not count for a trade", TxType::kSell, 3, 4, 100, 0, {TxType::kCredit, 12}},
      {"buy of nothing is a credit of zero", TxType::kBuy, 0, 5, 0, 0, {TxType::kCredit, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CashMovement got = cash_mirror_of(c.type, c.quantity, c.price, c.amount, c.taxes);
    EXPECT_EQ(got, c.expected);
    // Checked apart from the comparison because -0.0 == 0.0: a buy of nothing nets -(0 * 5 + 0),
    // whose minus sign an equality check would let through.
    EXPECT_FALSE(std::signbit(got.amount));
  }
  EXPECT_EQ(cash_movement_of(-3.5), (CashMovement{TxType::kDebit, 3.5}));
  EXPECT_FALSE(std::signbit(cash_movement_of(-0.0).amount));
  EXPECT_EQ(cash_movement_of(-0.0).type, TxType::kCredit);
}

}  // namespace
}  // namespace zentrova::portfolio
