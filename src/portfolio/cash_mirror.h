#pragma once
// The money a transaction moves on the cash item, as the credit or debit that mirrors it. Saving a
// transaction and rewriting trades for a split both write mirrors by this rule.
#include "portfolio/tx_type.h"

namespace zentrova::portfolio {

struct CashMovement {
  TxType type;    // kCredit or kDebit
  double amount;  // not negative
  bool operator==(const CashMovement&) const = default;
};

// A signed amount of money into the cash item as a credit (0 or more; exactly 0 is a credit of +0)
// or a debit of its absolute value.
[[nodiscard]] CashMovement cash_movement_of(double money_in);

// The mirror of a buy, sell or dividend: a sell brings in quantity × price − taxes, a buy takes out
// quantity × price + taxes, a dividend brings in amount − taxes. Absent values are passed as 0.
[[nodiscard]] CashMovement cash_mirror_of(TxType type, double quantity, double price, double amount, double taxes);

}  // namespace zentrova::portfolio
