// The page-rendering sidecar's reading rules, checked against the vectors the program's own page
// reader is checked against: numbers in node, pages in the real browser.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { parseNumber, readPage, loadPlaywright, findBrowser, launchBrowser, parseRequest, RequestError } from '../../resources/scraper-sidecar/index.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const vectors = (name) => JSON.parse(fs.readFileSync(path.join(here, '..', 'vectors', name), 'utf8')).cases;

const expected = (value) => (value === null ? undefined : value);

test('number formats', () => {
  for (const c of vectors('number-format.json')) {
    assert.deepEqual(parseNumber(c.value, c.format), expected(c.want), `${c.format} ${JSON.stringify(c.value)}`);
  }
});

test('requests that are refused', () => {
  for (const text of ['', 'null', '[]', '{"url":1,"regex":"","numberFormat":""}', '{"url":"http://a","numberFormat":""}',
    '{"url":"http://a","regex":"","numberFormat":"","htmlSelector":5}']) {
    assert.throws(() => parseRequest(text), RequestError, text);
  }
  assert.deepEqual(parseRequest('{"url":"http://a","regex":"x","numberFormat":"de-DE","extra":1}'),
    { url: 'http://a', htmlSelector: null, regex: 'x', numberFormat: 'de-DE' });
});

let browser;
before(async () => {
  browser = await launchBrowser(loadPlaywright(), findBrowser());
});
after(async () => {
  await browser?.close();
});

test('html extraction in the browser', async () => {
  const page = await browser.newPage();
  try {
    for (const c of vectors('html-extraction.json')) {
      await page.setContent(c.html);
      const request = { url: 'http://127.0.0.1/', htmlSelector: c.selector, regex: c.regex, numberFormat: c.numberFormat };
      const response = await readPage(page, request, 200);
      const { bodyLength, rawBody, ...fields } = response;
      assert.equal(bodyLength, Buffer.byteLength(rawBody, 'utf8'), c.name);
      assert.deepEqual(fields, c.expect, c.name);
    }
  } finally {
    await page.close();
  }
});
