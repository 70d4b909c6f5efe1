// First-in-first-out holdings of an item, from its buy and sell transactions.
import type { Transaction } from '../models';

export interface Holding {
  quantity: number;
  costBasis: number;
}

const finite = (v: number | null | undefined) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// Buys and sells in date order (equal dates keep their order). A transaction whose quantity is not a
// finite number above 0 is skipped. A buy of Q units at price P with taxes T adds a tranche of Q
// units at P + T / Q; a sell consumes the oldest tranches; units sold beyond the held ones are
// ignored. The cost basis never goes below 0.
export function fifoHolding(transactions: readonly Transaction[]): Holding {
  const moves = transactions
    .map((tx, index) => ({ tx, index }))
    .filter(({ tx }) => tx.type === 'buy' || tx.type === 'sell')
    .sort((a, b) => (a.tx.date < b.tx.date ? -1 : a.tx.date > b.tx.date ? 1 : a.index - b.index));
  const tranches: { units: number; unitCost: number }[] = [];
  let cost = 0;
  for (const { tx } of moves) {
    const q = tx.quantity;
    if (typeof q !== 'number' || !Number.isFinite(q) || q <= 0) continue;
    if (tx.type === 'buy') {
      const unitCost = finite(tx.price) + finite(tx.taxes) / q;
      tranches.push({ units: q, unitCost });
      cost += q * unitCost;
      continue;
    }
    let rest = q;
    while (rest > 0 && tranches.length > 0) {
      const oldest = tranches[0];
      if (oldest.units > rest) {
        oldest.units -= rest;
        cost -= rest * oldest.unitCost;
        rest = 0;
      } else {
        rest -= oldest.units;
        cost -= oldest.units * oldest.unitCost;
        tranches.shift();
      }
    }
  }
  const quantity = tranches.reduce((sum, t) => sum + t.units, 0);
  return { quantity, costBasis: cost < 0 || Number.isNaN(cost) ? 0 : cost };
}
