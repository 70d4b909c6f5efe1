/*
 * Reduces a transaction to signed money into cash, then splits that into direction and size.
 */
#include "portfolio/cash_mirror.h"

namespace zentrova::portfolio {

CashMovement cash_movement_of(double money_in) {
  // Negative zero, as from a buy costing nothing, becomes a credit of plain 0.0.
  if (money_in > 0 || money_in == 0) return {TxType::kCredit, money_in == 0 ? 0.0 : money_in};
  return {TxType::kDebit, -money_in};
}

CashMovement cash_mirror_of(TxType type, double quantity, double price, double amount, double taxes) {
  // Buying 10 at 5 with taxes 2 gives -52, a debit of 52.
  if (type == TxType::kBuy) return cash_movement_of(-(quantity * price + taxes));
  if (type == TxType::kSell) return cash_movement_of(quantity * price - taxes);
  return cash_movement_of(amount - taxes);
}

}  // namespace zentrova::portfolio
