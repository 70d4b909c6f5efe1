// The address of an item's quote page, filled exactly as the core fills it before fetching, so
// that the page opened in the browser is the page fetched.
import type { InvestmentItem, QuoteServer } from '../models';

const kHex = '0123456789ABCDEF';

// Percent-encodes the UTF-8 bytes of `text`, keeping only A-Z, a-z, 0-9, "-", ".", "_" and "~".
export function percentEncodeComponent(text: string): string {
  let out = '';
  for (const byte of new TextEncoder().encode(text)) {
    const c = String.fromCharCode(byte);
    if (/[A-Za-z0-9\-._~]/.test(c)) out += c;
    else out += '%' + kHex[byte >> 4] + kHex[byte & 0xf];
  }
  return out;
}

const pad2 = (n: number) => String(n).padStart(2, '0');

const replaceAll = (text: string, placeholder: string, value: string) => text.split(placeholder).join(value);

// Fills every "{symbol}" (the symbol as given, percent-encoded), then every "{day}", "{month}",
// "{year}", "{hour}" and "{minute}" from the local time `now`; any other text stays as written.
export function fillQuoteUrl(template: string, symbol: string, now: Date): string {
  let url = replaceAll(template, '{symbol}', percentEncodeComponent(symbol));
  url = replaceAll(url, '{day}', pad2(now.getDate()));
  url = replaceAll(url, '{month}', pad2(now.getMonth() + 1));
  url = replaceAll(url, '{year}', String(now.getFullYear()));
  url = replaceAll(url, '{hour}', pad2(now.getHours()));
  url = replaceAll(url, '{minute}', pad2(now.getMinutes()));
  return url;
}

// The quote page of an item: its server's template filled with its symbol; null when the item has
// no server, the server no template or the item no symbol (blank counts as none).
export function itemQuoteUrl(item: InvestmentItem, servers: readonly QuoteServer[], now: Date): string | null {
  const serverName = (item.serverId ?? '').trim();
  if (serverName === '' || (item.symbol ?? '').trim() === '') return null;
  const server = servers.find((s) => s.name === serverName);
  if (!server || (server.url ?? '').trim() === '') return null;
  return fillQuoteUrl(server.url, item.symbol, now);
}
