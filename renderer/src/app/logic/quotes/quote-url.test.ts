import { readFileSync } from 'node:fs';

import { afterEach, describe, expect, it } from 'vitest';

import type { InvestmentItem, QuoteServer } from '../models';
import { fillQuoteUrl, itemQuoteUrl } from './quote-url';
import { item as coreItem } from '../testing/records';

interface Case {
  name: string;
  template: string;
  symbol: string;
  now: string;
  zone: string;
  url: string;
}
const vectors = JSON.parse(readFileSync(new URL('../../../../../tests/vectors/quote-url.json', import.meta.url), 'utf8')) as { cases: Case[] };

const savedTz = process.env.TZ;
afterEach(() => {
  process.env.TZ = savedTz;
});

describe('fillQuoteUrl', () => {
  it('fills the shared vectors as the core does', () => {
    expect(vectors.cases.length).toBeGreaterThan(0);
    for (const c of vectors.cases) {
      process.env.TZ = c.zone;
      expect(fillQuoteUrl(c.template, c.symbol, new Date(c.now)), c.name).toBe(c.url);
    }
  });
});

describe('itemQuoteUrl', () => {
  const server = (name: string, url: string): QuoteServer => ({ name, url, info: '', numberFormat: 'en', jsRendered: false });
  const item = (serverId: string | null, symbol: string): InvestmentItem => coreItem({ id: '10', symbol, name: 'A', category: 'stock', serverId });
  const servers = [server('Quotes', 'https://example.test/{symbol}?d={day}&e={day}'), server('Blank', '   ')];

  it('needs a server with a template and a symbol', () => {
    process.env.TZ = 'UTC';
    const now = new Date('2026-03-05T09:07:00Z');
    const cases: [string | null, string, string | null][] = [
      ['Quotes', 'A&B', 'https://example.test/A%26B?d=05&e=05'],
      [' Quotes ', 'X', 'https://example.test/X?d=05&e=05'],
      ['Quotes', '   ', null],
      ['Blank', 'X', null],
      ['Missing', 'X', null],
      [null, 'X', null],
    ];
    for (const [serverId, symbol, want] of cases) expect(itemQuoteUrl(item(serverId, symbol), servers, now), `${serverId}/${symbol}`).toBe(want);
  });
});
