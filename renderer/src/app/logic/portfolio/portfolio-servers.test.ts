import { describe, expect, it } from 'vitest';

import { portfolioServerNoticeFromCore, portfolioServersDialog, refusedServersDialog } from './portfolio-servers';

describe('portfolio server offer', () => {
  const added = [
    { kind: 'quote', name: 'Evil', address: 'https://evil.test/{symbol}' },
    { kind: 'import', name: 'Hist', address: 'https://hist.test/{symbol}' },
  ];
  const replacements = [
    {
      kind: 'quote',
      name: 'Main',
      address: 'https://theirs.test/{symbol}',
      previousAddress: 'https://mine.test/{symbol}',
      differences: [
        { field: 'jsRendered', yours: 'false', file: 'true' },
        { field: 'regex', yours: '', file: '(?<price>.*)' },
        { field: 'url', yours: 'https://mine.test/{symbol}', file: 'https://theirs.test/{symbol}' },
      ],
    },
  ];

  it.each([
    { offer: { added }, title: 'Add Servers from Portfolio?', confirm: 'Add' },
    { offer: { replacements }, title: 'Replace Your Servers?', confirm: 'Replace' },
    { offer: { added, replacements }, title: 'Replace Your Servers?', confirm: 'Add and Replace' },
  ])('asks before adding or replacing ($confirm)', ({ offer, title, confirm }) => {
    const d = portfolioServersDialog(portfolioServerNoticeFromCore(offer));
    expect(d?.title).toBe(title);
    expect(d?.confirmLabel).toBe(confirm);
    expect(d?.cancelLabel).toBe('Keep Mine');
    expect(d?.message).toContain(`unless you choose ${confirm}.`);
    expect(d?.message.includes('Quote server "Evil": https://evil.test/{symbol}')).toBe('added' in offer);
    expect(d?.message.includes('Import server "Hist": https://hist.test/{symbol}')).toBe('added' in offer);
  });

  it('shows every field in which a replacement differs, not only the address', () => {
    const d = portfolioServersDialog(portfolioServerNoticeFromCore({ replacements }));
    expect(d?.message).toContain(
      'Quote server "Main"\n' +
        "  rendered with scripts\n    yours: false\n    file's: true\n" +
        "  regular expression\n    yours: (none)\n    file's: (?<price>.*)\n" +
        "  address\n    yours: https://mine.test/{symbol}\n    file's: https://theirs.test/{symbol}",
    );
  });

  it('tells why a file brought no servers', () => {
    const n = portfolioServerNoticeFromCore({ refused: 'This portfolio file carries 501 servers' });
    expect(portfolioServersDialog(n)).toBeNull();
    expect(refusedServersDialog(n)).toEqual({ title: 'Servers Not Added', message: 'This portfolio file carries 501 servers' });
  });

  it.each([null, undefined, 'x', {}, { added: 'no', replacements: [null, 3], refused: 7 }])('asks nothing for an empty or malformed answer (%j)', (answer) => {
    const n = portfolioServerNoticeFromCore(answer);
    expect(portfolioServersDialog(n)).toBeNull();
    expect(refusedServersDialog(n)).toBeNull();
  });
});
