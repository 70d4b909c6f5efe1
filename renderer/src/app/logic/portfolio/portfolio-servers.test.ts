import { describe, expect, it } from 'vitest';

import type { PortfolioServerNotice } from '../contract.generated';
import { addedServersDialog, replacementsDialog } from './portfolio-servers';

describe('portfolio server notice', () => {
  const notice: PortfolioServerNotice = {
    added: [
      { kind: 'quote', name: 'Evil', address: 'https://evil.test/{symbol}', previousAddress: null },
      { kind: 'import', name: 'Hist', address: 'https://hist.test/{symbol}', previousAddress: null },
    ],
    replacements: [{ kind: 'quote', name: 'Main', address: 'https://theirs.test/{symbol}', previousAddress: 'https://mine.test/{symbol}' }],
  };

  it('names every added server with its address', () => {
    const d = addedServersDialog(notice);
    expect(d?.title).toBe('Servers Added from Portfolio');
    expect(d?.message).toContain('Quote server "Evil": https://evil.test/{symbol}');
    expect(d?.message).toContain('Import server "Hist": https://hist.test/{symbol}');
  });

  it('shows the old and the new address of each offered replacement', () => {
    const d = replacementsDialog(notice);
    expect(d?.message).toContain('Quote server "Main"\n  yours: https://mine.test/{symbol}\n  file\'s: https://theirs.test/{symbol}');
  });

  it('asks nothing for an empty notice', () => {
    const empty: PortfolioServerNotice = { added: [], replacements: [] };
    expect(addedServersDialog(empty)).toBeNull();
    expect(replacementsDialog(empty)).toBeNull();
  });
});
