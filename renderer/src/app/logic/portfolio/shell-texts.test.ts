import { describe, expect, it } from 'vitest';

import type { GeneratedInstance, PortfolioSalvageReport } from '../models';
import {
  exportNotice,
  loadSummary,
  portfolioNameFromPath,
  recurringCheckDue,
  recurringCreatedMessage,
  repairFailedNotice,
  salvageNotice,
  startupReloadNeeded,
  transactionTypeLabel,
  windowTitle,
} from './shell-texts';
import type { TransactionType } from '../contract.generated';

describe('window title', () => {
  it.each([
    ['/home/u/Savings.2024.ztvdb', 'Brantheon \u2014 Savings.2024'],
    ['C:\\data\\Main.ztvdb', 'Brantheon \u2014 Main'],
    ['/home/u/.hidden', 'Brantheon \u2014 .hidden'],
    ['/home/u/noext', 'Brantheon \u2014 noext'],
    ['', 'Brantheon'],
    [null, 'Brantheon'],
  ])('%s', (path, title) => {
    expect(windowTitle(portfolioNameFromPath(path))).toBe(title);
  });
});

describe('recurring notices', () => {
  const inst = (i: number, type: TransactionType = 'buy', item = ['7', 'Fund']): GeneratedInstance => ({
    transaction_id: 'tx-' + i,
    item_id: item[0],
    item_name: item[1],
    tx_type: type,
    date: `2024-03-0${i}T12:00:00.000Z`,
  });

  it('five instances list three and name the two others', () => {
    const text = recurringCreatedMessage(
      [1, 2, 3, 4, 5].map((i) => inst(i)),
      'en-US',
    );
    expect(text.split('\n')).toEqual([
      'Created 5 recurring instances.',
      'Mar 1, 2024 - Buy - Fund',
      'Mar 2, 2024 - Buy - Fund',
      'Mar 3, 2024 - Buy - Fund',
      '...and 2 more.',
    ]);
  });

  it('one instance, an unreadable date shown raw', () => {
    expect(recurringCreatedMessage([{ ...inst(1, 'sell', ['1', 'Cash']), date: 'someday' }], 'en-US')).toBe(
      'Created 1 recurring instance.\nsomeday - Debit - Cash',
    );
  });

  it.each([
    ['buy', '1', 'x', 'Credit'],
    ['sell', '9', 'CASH', 'Debit'],
    ['buy', '9', 'Fund', 'Buy'],
    ['dividend', '9', 'Fund', 'Dividend'],
    ['interest', '9', 'Fund', 'Interest'],
    ['', '9', 'Fund', 'Transaction'],
  ])('type %s of item %s (%s) is %s', (type, id, name, label) => {
    expect(transactionTypeLabel(type, id, name)).toBe(label);
  });
});

describe('load summary', () => {
  it('formats prices in the display locale and marks a missing one', () => {
    expect(
      loadSummary({
        fileName: 'A.ztvdb',
        itemCount: 4,
        cashPrice: 1234.567,
        cashTransactions: 3,
        totalPrice: null,
        totalTransactions: 0,
        durationMs: 12.6,
        locale: 'de-DE',
      }),
    ).toBe('loaded portfolio DB A.ztvdb, #items=4, cash-item-balance=1.234,57 (#transactions=3), total-item invested-value=\u2014 (#transactions=0), in 13 ms');
    expect(loadSummary({ fileName: null, itemCount: 0, cashPrice: 5, cashTransactions: 0, totalPrice: 5, totalTransactions: 0, locale: 'en-US' })).toBe(
      'loaded portfolio DB unknown, #items=0, cash-item-balance=5 (#transactions=0), total-item invested-value=5 (#transactions=0)',
    );
  });
});

describe('hourly recurring check', () => {
  const base = { visible: true, focused: true, loading: false, running: false, lastCheck: 0 };
  it.each([
    [61 * 60_000, {}, true],
    [59 * 60_000, {}, false],
    [61 * 60_000, { visible: false }, false],
    [61 * 60_000, { focused: false }, false],
    [61 * 60_000, { loading: true }, false],
    [61 * 60_000, { running: true }, false],
  ])('at %i ms with %o: %s', (now, change, due) => {
    expect(recurringCheckDue({ ...base, ...change, now })).toBe(due);
  });
});

describe('events during start-up', () => {
  it.each([
    [[], '/a', '/a', 0, false],
    // The start-up's own new file.
    [['menu:portfolio-changed'], '/a', '/a', 1, false],
    // A switch by the user whose path the start-up read, though its lists may be the former file's.
    [['menu:portfolio-changed'], '/b', '/b', 0, true],
    [['menu:portfolio-changed', 'menu:portfolio-changed'], '/b', '/b', 1, true],
    [['menu:portfolio-changed'], '/a', '/b', 1, true],
    [[], '/a', '/b', 0, true],
    [['menu:portfolio-reload'], '/a', '/a', 0, true],
    [['menu:servers-reload'], '/a', '/a', 0, true],
  ])('%o with %s then %s after %i own switches: reload %s', (events, before, after, own, reload) => {
    expect(startupReloadNeeded(events, before, after, own)).toBe(reload);
  });
});

describe('salvage notice', () => {
  const report = (over: Partial<PortfolioSalvageReport> = {}): PortfolioSalvageReport => ({
    path: '/home/u/Depot.ztvdb',
    damagedCopy: '/home/u/Depot-corrupt-20261213T092000Z.ztvdb',
    replaced: true,
    items: 5,
    transactions: 9,
    quotes: 20,
    recurring: 1,
    serverConfigs: 2,
    leftItems: 0,
    leftTransactions: 0,
    leftQuotes: 838,
    leftRecurring: 0,
    leftServerConfigs: 0,
    leftBehindExact: true,
    findings: [],
    ...over,
  });

  it('names what was recovered out of how many, what was left behind and where the original lies', () => {
    const n = salvageNotice(report());
    expect(n.title).toBe('Portfolio File Repaired');
    expect(n.message).toContain('Depot.ztvdb was damaged');
    expect(n.details).toContain('Recovered: 5 items, 9 transactions, 20 of 858 quotes, 1 recurring transaction');
    expect(n.details).toContain('Left behind, because they could not be read: 838 quotes.');
    expect(n.details).toContain('kept unchanged as:\n/home/u/Depot-corrupt-20261213T092000Z.ztvdb');
    expect(n.details).toContain('now open:\n/home/u/Depot.ztvdb');
    expect(n.details).not.toContain('Please check');
    const found = salvageNotice(report({ findings: ["the recovered trades of 'Apple' no longer add up: a sell of 8 with only 5 held"] }));
    expect(found.details).toContain("Please check: the recovered trades of 'Apple' no longer add up: a sell of 8 with only 5 held.");
  });

  // "Recover" wrote the rows into a new file and left the damaged one as it was: the same figures,
  // items lost included, under the recovery's own title and text.
  it('tells a repair into a new file what it kept and left behind, lost items included', () => {
    const n = salvageNotice(
      report({
        path: '/home/u/Depot-recovered.ztvdb',
        damagedCopy: '/home/u/Depot.ztvdb',
        replaced: false,
        items: 4,
        leftItems: 6,
        transactions: 0,
        leftTransactions: 94,
        quotes: 2070,
        leftQuotes: 0,
        leftBehindExact: false,
        findings: ["the recovered trades of 'Apple' no longer add up: a sell of 8 with only 5 held"],
      }),
    );
    expect(n.title).toBe('Portfolio Recovered');
    expect(n.message).toBe('Recovered data was opened from /home/u/Depot-recovered.ztvdb.');
    expect(n.details).toContain('Recovered: 4 items, 0 transactions, 2,070 quotes, 1 recurring transaction');
    expect(n.details).toContain('Left behind, because they could not be read: at least 6 items, 94 transactions.');
    expect(n.details).toContain("Please check: the recovered trades of 'Apple' no longer add up: a sell of 8 with only 5 held.");
    expect(n.details).toContain('The damaged file was left unchanged:\n/home/u/Depot.ztvdb');
    expect(n.details).not.toContain('now open');
  });

  it.each([
    [{ leftQuotes: 0 }, 'Nothing was left behind.', '20 quotes'],
    [{ leftBehindExact: false, leftTransactions: 1, leftQuotes: 1200 }, 'at least 1 transaction, 1,200 quotes.', '20 quotes,'],
    [{ leftQuotes: 0, leftServerConfigs: 1 }, 'read: 1 server list.', '20 quotes'],
    // A file cut short: nothing could be counted, and nothing may be called complete.
    [{ leftQuotes: 0, leftBehindExact: false }, 'left behind, and how many is not known.', '20 quotes'],
  ])('%o', (over, left, recovered) => {
    const n = salvageNotice(report(over));
    expect(n.details).toContain(left);
    expect(n.details).toContain(recovered);
    expect(n.details).not.toMatch(/\d of \d/);
  });
});

describe('a recovery that failed', () => {
  const damaged = '/home/u/Depot.ztvdb';
  const target = '/home/u/Depot-recovered.ztvdb';

  it('says no new file was made and the damaged file is unchanged, with where it lies and why', () => {
    const n = repairFailedNotice(damaged, target, 'recovered database failed integrity_check: row 3 missing\n');
    expect(n.title).toBe('Portfolio Recovery Failed');
    expect(n.message).toBe('Could not recover the portfolio data into Depot-recovered.ztvdb. No new file was made, and the damaged file was left unchanged.');
    expect(n.details).toBe('Damaged file:\n/home/u/Depot.ztvdb\n\nrecovered database failed integrity_check: row 3 missing');
  });

  // The copy was written and stays; only opening it failed. Saying "no new file" would be untrue.
  it('names the copy that was written when only opening it failed', () => {
    const n = repairFailedNotice(damaged, target, 'failed to open portfolio file x: disk full', target);
    expect(n.message).toBe('The readable data was copied into Depot-recovered.ztvdb, but that file could not be opened. The damaged file was left unchanged.');
    expect(n.message).not.toContain('No new file');
    expect(n.details).toBe(`Recovered copy:\n${target}\n\nDamaged file:\n${damaged}\n\nfailed to open portfolio file x: disk full`);
  });
});

describe('export notice', () => {
  it('names the written file and says nothing after a cancelled save dialog', () => {
    expect(exportNotice('/home/ann/Documents/quotes.csv')).toEqual({
      title: 'Export Complete',
      message: 'The file was saved to:\n/home/ann/Documents/quotes.csv',
    });
    expect(exportNotice(null)).toBeNull();
    expect(exportNotice('')).toBeNull();
  });
});
