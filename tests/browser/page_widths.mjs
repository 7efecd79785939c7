// Browser test of how the pages fit a window: every page of the demo site
// and of the host, with the demo ads loaded and shown, in a 1280-pixel and
// a 390-pixel (phone) window. No page is wider than its window (a table
// wider than the window scrolls inside its own box), and no word in the
// administration tables is broken over two lines. Saves a screenshot of
// each page at each width.
//
//   node page_widths.mjs VOKHOST_BINARY MODULE_FILE OUTPUT_FOLDER
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { importDemoAds, launchChromium, startServer } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const [vokhost, modulePath, outputArg] = process.argv.slice(2);
if (!vokhost || !modulePath) {
  console.error('usage: node page_widths.mjs VOKHOST_BINARY MODULE_FILE [OUTPUT_FOLDER]');
  process.exit(2);
}
const output = path.resolve(outputArg || path.join(here, 'output'));
const user = 'admin';
const password = 'browser-test-password';
const authorization = `Basic ${Buffer.from(`${user}:${password}`).toString('base64')}`;

// Each page: its name, its address and, for a page of the module's
// administration, the form to post to reach its table.
const pages = [
  { name: 'start', url: '/' },
  { name: 'ads', url: '/ads/' },
  { name: 'ads-stats', url: '/ads/stats.html' },
  { name: 'admin-ads-results', url: '/admin/ads.html', post: 'vokBannerAd_Action=Search+Now' },
  { name: 'admin-credits', url: '/admin/credits.html' },
  { name: 'status', url: '/_vokhost/' },
  { name: 'home', url: '/_vokhost/home' },
  { name: 'users', url: '/_vokhost/users' },
  { name: 'files', url: '/_vokhost/files/' },
  { name: 'ad-statistics', url: '/_vokhost/ads' },
  { name: 'journal', url: '/_vokhost/journal' },
];

// The words of the administration tables that the browser broke over two
// lines, found by the line boxes of each word.
function brokenWords() {
  const broken = [];
  for (const cell of document.querySelectorAll('.admin td, .admin th')) {
    for (const node of cell.childNodes) {
      if (node.nodeType !== Node.TEXT_NODE) continue;
      const text = node.textContent;
      // A word may end a line after its hyphen ("Tune-" "up").
      for (const match of text.matchAll(/[^\s-]+-?/g)) {
        const range = document.createRange();
        range.setStart(node, match.index);
        range.setEnd(node, match.index + match[0].length);
        const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
        if (lines.size > 1) broken.push(match[0]);
      }
    }
  }
  return broken;
}

async function main() {
  fs.mkdirSync(output, { recursive: true });
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vok-widths-'));
  const { server, baseUrl, state } = await startServer({
    vokhost, modulePath, work, user, password, config: '[counting]\npages = ["/ads/"]\n',
  });
  const browser = await launchChromium();
  try {
    await importDemoAds({ baseUrl, state, authorization });
    for (let view = 0; view < 6; view += 1) await fetch(`${baseUrl}/ads/`);

    const problems = [];
    for (const width of [1280, 390]) {
      const context = await browser.newContext({
        httpCredentials: { username: user, password },
        viewport: { width, height: 800 },
      });
      const page = await context.newPage();
      for (const shown of pages) {
        if (shown.post) {
          await page.goto(`${baseUrl}${shown.url}`);
          await page.evaluate(({ url, body }) => {
            const form = document.createElement('form');
            form.method = 'post';
            form.action = url;
            for (const [name, value] of new URLSearchParams(body)) {
              const input = document.createElement('input');
              input.type = 'hidden';
              input.name = name;
              input.value = value;
              form.appendChild(input);
            }
            document.body.appendChild(form);
            form.submit();
          }, { url: shown.url, body: shown.post });
          await page.waitForLoadState('load');
        } else {
          const response = await page.goto(`${baseUrl}${shown.url}`);
          assert.equal(response.status(), 200, shown.url);
        }
        await page.screenshot({ path: path.join(output, `width-${width}-${shown.name}.png`),
                                fullPage: true });
        const wide = await page.evaluate(() => document.documentElement.scrollWidth);
        if (wide > width) problems.push(`${shown.url} is ${wide} pixels wide at ${width}`);
        const broken = await page.evaluate(brokenWords);
        if (broken.length > 0) problems.push(`${shown.url} at ${width} breaks ${broken.join(' ')}`);
      }
      await context.close();
    }
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    server.kill('SIGTERM');
    fs.rmSync(work, { recursive: true, force: true });
  }
  console.log(`every page fits 1280 and 390 pixels; screenshots in ${output}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
