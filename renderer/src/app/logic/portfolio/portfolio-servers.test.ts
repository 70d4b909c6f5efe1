import { describe, expect, it } from 'vitest';

import { addedServersDialog, portfolioServerNoticeFromCore, replacementsDialog } from './portfolio-servers';

describe('portfolio server notice', () => {
  const core = {
    added: [
      { kind: 'quote', name: 'Evil', address: 'https://evil.test/{symbol}' },
      { kind: 'import', name: 'Hist', address: 'https://hist.test/{symbol}' },
    ],
    replacements: [{ kind: 'quote', name: 'Main', address: 'https://theirs.test/{symbol}', previousAddress: 'https://mine.test/{symbol}' }],
  };

  it('names every added server with its address', () => {
    const d = addedServersDialog(portfolioServerNoticeFromCore(core));
    expect(d?.title).toBe('Servers Added from Portfolio');
    expect(d?.message).toContain('Quote server "Evil": https://evil.test/{symbol}');
    expect(d?.message).toContain('Import server "Hist": https://hist.test/{symbol}');
  });

  it('shows the old and the new address of each offered replacement', () => {
    const d = replacementsDialog(portfolioServerNoticeFromCore(core));
    expect(d?.message).toContain('Quote server "Main"\n  yours: https://mine.test/{symbol}\n  file\'s: https://theirs.test/{symbol}');
  });

  it.each([null, undefined, 'x', {}, { added: 'no', replacements: [null, 3] }])('asks nothing for an empty or malformed answer (%j)', (answer) => {
    const n = portfolioServerNoticeFromCore(answer);
    expect(addedServersDialog(n)).toBeNull();
    expect(replacementsDialog(n)).toBeNull();
  });
});
