import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

import { fifoHolding } from './fifo';
import type { Transaction } from '../models';
import { transaction } from '../testing/records';

interface Vector {
  name: string;
  transactions: Partial<Transaction>[];
  quantity: number;
  costBasis: number;
}

const vectors = JSON.parse(readFileSync(new URL('../../../../../tests/vectors/fifo.json', import.meta.url), 'utf8')) as { cases: Vector[] };

describe('fifoHolding (shared vectors)', () => {
  it.each(vectors.cases.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    const txs = c.transactions.map((t, i) => ({ id: String(i + 1), item_id: '7', ...t }) as Transaction);
    const holding = fifoHolding(txs);
    expect(holding.quantity).toBeCloseTo(c.quantity, 9);
    expect(holding.costBasis).toBeCloseTo(c.costBasis, 9);
  });

  it('skips quantities that are not finite', () => {
    const txs: Transaction[] = [
      transaction({ id: '1', date: '2024-01-01', quantity: Number.POSITIVE_INFINITY, price: 1 }),
      transaction({ id: '2', date: '2024-01-02', quantity: Number.NaN, price: 1 }),
      transaction({ id: '3', date: '2024-01-03', quantity: 1, price: 4 }),
    ];
    expect(fifoHolding(txs)).toEqual({ quantity: 1, costBasis: 4 });
  });
});
