// Browser test of the host's journal pages: starts a real vokhost on the demo
// site, loads the demo ads, shows and clicks them, changes a credit-bank
// balance a few times, then opens /_vokhost/ads (its SVG chart) and a
// balance history in headless Chromium and saves a screenshot of each.
//
//   node journal_pages.mjs VOKHOST_BINARY MODULE_FILE OUTPUT_FOLDER
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { importDemoAds, launchChromium, startServer } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const [vokhost, modulePath, outputArg] = process.argv.slice(2);
if (!vokhost || !modulePath) {
  console.error('usage: node journal_pages.mjs VOKHOST_BINARY MODULE_FILE [OUTPUT_FOLDER]');
  process.exit(2);
}
const output = path.resolve(outputArg || path.join(here, 'output'));
const user = 'admin';
const password = 'browser-test-password';
const authorization = `Basic ${Buffer.from(`${user}:${password}`).toString('base64')}`;

async function get(url, headers = {}) {
  const response = await fetch(url, { headers, redirect: 'manual' });
  return { status: response.status, body: await response.text() };
}

// Credit-bank changes made the way a page makes them, through `vokhost
// render` of a scratch page on the same state folder.
function bank(work, state, tag, args) {
  const scratch = path.join(work, 'scratch');
  fs.mkdirSync(scratch, { recursive: true });
  fs.writeFileSync(path.join(scratch, 'bank.html'), tag);
  const render = spawnSync(vokhost, [
    'render', '/bank.html', '--root', scratch, '--state', state, '--module', modulePath,
    ...args.flatMap((arg) => ['--get', arg]),
  ]);
  assert.equal(render.status, 0, `vokhost render failed: ${render.stderr}`);
  return String(render.stdout);
}

async function main() {
  fs.mkdirSync(output, { recursive: true });
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vok-journal-'));
  const { server, baseUrl, state } = await startServer({
    vokhost, modulePath, work, user, password, config: '[counting]\npages = ["/ads/"]\n',
  });
  const browser = await launchChromium();
  try {
    // The demo ads, imported on the administration page after a first
    // display has defined the database.
    await importDemoAds({ baseUrl, state, authorization });
    let clicks = 0;
    for (let view = 0; view < 60; view += 1) {
      const page = await get(`${baseUrl}/ads/`);
      assert.equal(page.status, 200);
      const link = page.body.match(/href="(BannerAd\.vokmodule\?[^"]*)"/);
      if (link && view % 4 === 0) {
        const click = await get(`${baseUrl}/ads/${link[1].replaceAll('&amp;', '&')}`);
        assert.equal(click.status, 302);
        clicks += 1;
      }
    }

    // A prefetch is answered but not counted.
    assert.equal((await get(`${baseUrl}/ads/`, { 'sec-purpose': 'prefetch' })).status, 200);

    const member = 'username=alice';
    assert.equal(bank(work, state, '<vokCreditBank mode="addUser" group="members" ' +
                                   'username="{{form:username}}" amount="20">', [member]), 'Yes');
    for (const amount of ['5', '3', '1']) {
      bank(work, state, '<vokCreditBank mode="decrement" group="members" ' +
                        'username="{{form:username}}" amount="{{form:amount}}">',
           [member, `amount=${amount}`]);
    }
    bank(work, state, '<vokCreditBank mode="increment" username="{{form:username}}" amount="10">',
         [member]);

    const context = await browser.newContext({
      httpCredentials: { username: user, password },
      viewport: { width: 1100, height: 900 },
    });
    const page = await context.newPage();
    const ads = await page.goto(`${baseUrl}/_vokhost/ads`);
    assert.equal(ads.status(), 200);
    assert.equal(await page.locator('svg.vh-chart polyline').count(), 2);
    const summary = await page.locator('body').innerText();
    // Two ads a view; a click repeated on one link within the click window
    // does not count.
    const counted = summary.match(/(\d+) impressions, (\d+) clicks/);
    assert.ok(counted, summary);
    assert.equal(Number(counted[1]), 2 * 60);
    assert.ok(Number(counted[2]) >= 1 && Number(counted[2]) <= clicks, summary);
    assert.match(await page.locator('#uncounted').innerText(), /prefetch: 2/);
    await page.screenshot({ path: path.join(output, 'ads-chart.png'), fullPage: true });
    // Counts on whole-number ticks, one panel and one dot a day for each
    // series; a range of one day shows both series.
    const ticks = await page.locator('svg.vh-chart text[x="54"]').allTextContents();
    assert.ok(ticks.length > 0 && ticks.every((tick) => /^\d+$/.test(tick)), ticks.join(' '));
    const days = (await page.locator('#by-day tr').count()) - 1;
    assert.equal(await page.locator('svg.vh-chart circle').count(), 2 * days);
    const today = await page.locator('#by-day tr:nth-child(2) td:first-child').innerText();
    await page.goto(`${baseUrl}/_vokhost/ads?from=${today}&to=${today}`);
    const dots = await page.locator('svg.vh-chart circle').evaluateAll((circles) =>
      circles.map((circle) => circle.getBoundingClientRect().top));
    assert.equal(dots.length, 2);
    assert.ok(Math.abs(dots[0] - dots[1]) > 50, `the two days' dots lie at ${dots.join(', ')}`);
    await page.screenshot({ path: path.join(output, 'ads-chart-one-day.png'), fullPage: true });

    await page.goto(`${baseUrl}/_vokhost/`);
    await page.locator('input[name="user"]').fill('alice');
    await Promise.all([page.waitForNavigation(), page.locator('input[value="Show"]').click()]);
    assert.match(await page.locator('h1').innerText(), /Balance history of alice/);
    const balances = await page.locator('#journal tr td:nth-child(4)').allInnerTexts();
    assert.deepEqual(balances, ['21', '11', '12', '15', '20']);
    await page.screenshot({ path: path.join(output, 'balance-history.png'), fullPage: true });
  } finally {
    await browser.close();
    server.kill('SIGTERM');
    fs.rmSync(work, { recursive: true, force: true });
  }
  console.log(`journal pages shown; screenshots in ${output}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
