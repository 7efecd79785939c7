// Browser test of the banner-ad administration pages: starts a real vokhost on
// the demo site with a fresh state folder, logs in with headless Chromium and
// walks the pages as an administrator would (add, search, list, page, view,
// step, edit and save values holding quotes and "<", delete, export, delete
// all, import, count), saving a screenshot of every page. A wrong date
// answers 400 and leads back to the form as typed. The files page
// takes the demo ads' file up and an export down and imports a file with
// its Import button, a mistyped import name
// gives the site's error page, and the results page of the demo ads fits a
// 1280-pixel window.
//
//   node admin_pages.mjs VOKHOST_BINARY MODULE_FILE OUTPUT_FOLDER
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium, startServer } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const [vokhost, modulePath, outputArg] = process.argv.slice(2);
if (!vokhost || !modulePath) {
  console.error('usage: node admin_pages.mjs VOKHOST_BINARY MODULE_FILE [OUTPUT_FOLDER]');
  process.exit(2);
}
const output = path.resolve(outputArg || path.join(here, 'output'));
const demoAds = path.resolve(here, '..', '..', 'examples', 'demo-ads.csv');
const user = 'admin';
const password = 'browser-test-password';

let shots = 0;
async function screenshot(page, name) {
  shots += 1;
  const file = path.join(output, `${String(shots).padStart(2, '0')}-${name}.png`);
  await page.screenshot({ path: file, fullPage: true });
}

// Presses the submit button with this caption and waits for the next page,
// which must be served without an error.
async function press(page, caption) {
  const button = page.locator(`input[type="submit"][value=${JSON.stringify(caption)}]`).first();
  const [response] = await Promise.all([page.waitForNavigation(), button.click()]);
  assert.equal(response.status(), 200, `${caption} answered ${response.status()}`);
}

async function buttons(page) {
  return page.locator('input[type="submit"][name="vokBannerAd_Action"]').evaluateAll((inputs) =>
    inputs.map((input) => input.value),
  );
}

async function recordId(page) {
  return page.locator('input[type="hidden"][name="vokBannerAd_RecordID"]').inputValue();
}

async function recordsAvailable(page) {
  const text = await page.locator('body').innerText();
  const match = text.match(/(\d+) Records? Available/);
  return match ? Number(match[1]) : -1;
}

async function fillRecord(page, values) {
  for (const [name, value] of Object.entries(values)) {
    await page.locator(`[name=${JSON.stringify(name)}]`).first().fill(value);
  }
}

async function main() {
  fs.mkdirSync(output, { recursive: true });
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vok-browser-'));
  const { server, baseUrl, state } = await startServer({
    vokhost, modulePath, work, user, password,
    // The files folder named through "..", as examples/vokhost.toml names it.
    config: '[files]\nfolder = "../state/files"\nimport_form = ' +
      '"/admin/ads.html?vokBannerAd_Action=Import+Now&vokBannerAd_ImportFilename={file}"\n',
  });
  const browser = await launchChromium();
  try {
    const context = await browser.newContext({
      httpCredentials: { username: user, password },
      viewport: { width: 1280, height: 900 },
      acceptDownloads: true,
    });
    const page = await context.newPage();
    const adminPage = `${baseUrl}/admin/ads.html`;

    // The first visit finds an empty database.
    const first = await page.goto(adminPage);
    assert.equal(first.status(), 200);
    await screenshot(page, 'search-empty');
    assert.deepEqual(await buttons(page), ['New', 'Import']);

    // Three ads.
    await press(page, 'New');
    await screenshot(page, 'new-record');
    const ads = [
      { 'Ad Name': 'Alpha', 'Projected Hits': '1000', vokBannerAd_StartMonth: '1' },
      { 'Ad Name': 'Beta', 'Projected Hits': '2000' },
      { 'Ad Name': 'Gamma', 'Projected Hits': '3000' },
    ];
    for (const [index, ad] of ads.entries()) {
      await fillRecord(page, { Group: 'Sports', Client: 'Acme', ...ad });
      if (index === 0) {
        await fillRecord(page, { vokBannerAd_StartDay: '15', vokBannerAd_StartYear: '2024' });
      }
      await fillRecord(page, { 'HTML Code': `<a href="http://example.com/${index}">Ad</a>` });
      await press(page, 'Submit Record');
      assert.match(await page.locator('body').innerText(), /Record successfully added\./);
    }
    await screenshot(page, 'records-added');
    assert.equal(await recordsAvailable(page), 3);

    // A wrong date: a client error with the module's report, and the way
    // back finds the form as it was typed.
    await page.goto(adminPage);
    await press(page, 'New');
    await fillRecord(page, { Group: 'Sports', 'Ad Name': 'Typed by hand',
                             vokBannerAd_StartMonth: '13', vokBannerAd_StartDay: '1',
                             vokBannerAd_StartYear: '2024' });
    const [refused] = await Promise.all([
      page.waitForNavigation(),
      page.locator('input[type="submit"][value="Submit Record"]').click(),
    ]);
    assert.equal(refused.status(), 400);
    assert.match(await page.locator('body').innerText(), /The specified numeric month was invalid\./);
    await screenshot(page, 'bad-date');
    await Promise.all([page.waitForNavigation(), page.locator('button.back').click()]);
    assert.equal(await page.locator('input[name="Ad Name"]').inputValue(), 'Typed by hand');
    assert.equal(await page.locator('input[name="vokBannerAd_StartMonth"]').inputValue(), '13');

    // Search, two results per page.
    await press(page, 'Search');
    await screenshot(page, 'search');
    await page.locator('input[type="text"][name="Group"]').fill('Sports');
    await page.locator('input[name="vokBannerAd_ResultsPerPage"]').fill('2');
    await press(page, 'Search Now');
    await screenshot(page, 'results-page-1');
    assert.equal(await page.locator('input[type="radio"][name="vokBannerAd_RecordID"]').count(), 2);
    assert.deepEqual((await buttons(page)).slice(0, 2), ['View', 'Next']);
    await press(page, 'Next');
    await screenshot(page, 'results-page-2');
    assert.equal(await page.locator('input[type="radio"][name="vokBannerAd_RecordID"]').count(), 1);
    assert.deepEqual((await buttons(page)).slice(0, 2), ['View', 'Prev']);
    await press(page, 'Prev');
    await page.locator('input[type="radio"][name="vokBannerAd_RecordID"]').nth(1).check();
    await press(page, 'View');
    await screenshot(page, 'record');
    assert.equal(await page.locator('input[name="Ad Name"]').inputValue(), 'Beta');
    const betaId = await recordId(page);

    // Step back and forth.
    await press(page, '<<');
    await screenshot(page, 'previous-record');
    assert.equal(await page.locator('input[name="Ad Name"]').inputValue(), 'Alpha');
    assert.equal(await page.locator('input[name="vokBannerAd_StartMonth"]').inputValue(), '01');
    await press(page, '>>');
    await press(page, '>>');
    await screenshot(page, 'next-record');
    assert.equal(await page.locator('input[name="Ad Name"]').inputValue(), 'Gamma');
    await press(page, '<<');
    assert.equal(await recordId(page), betaId);

    // Edit values that HTML would otherwise break, and save twice: what the
    // browser shows and posts back must stay exactly what was typed.
    const name = 'Say "hi" <b>&amp;';
    const client = 'Café "Zoë"';
    const html = '<a href="http://example.com/?a=1&b=2">"Go" </textarea><script>x</script></a>';
    await fillRecord(page, { 'Ad Name': name, Client: client, 'HTML Code': html });
    await press(page, 'Save');
    await screenshot(page, 'saved');
    await press(page, 'Save');
    assert.equal(await page.locator('input[name="Ad Name"]').inputValue(), name);
    assert.equal(await page.locator('input[name="Client"]').inputValue(), client);
    assert.equal(await page.locator('textarea[name="HTML Code"]').inputValue(), html);
    assert.equal(await page.locator('script').count(), 0);

    // Delete the record after confirming.
    await press(page, 'Delete');
    await screenshot(page, 'delete-question');
    await press(page, 'Yes');
    await screenshot(page, 'deleted');
    assert.equal(await recordsAvailable(page), 2);
    assert.notEqual(await recordId(page), betaId);

    // Export to a file, delete everything, import the file back.
    await press(page, 'Export');
    await screenshot(page, 'export');
    await page.locator('input[name="vokBannerAd_ExportFilename"]').fill('ads.csv');
    await press(page, 'Export Now');
    await screenshot(page, 'exported');
    assert.ok(fs.existsSync(path.join(state, 'files', 'ads.csv')), 'export file written');
    await press(page, 'Delete All');
    await screenshot(page, 'delete-all-question');
    await press(page, 'Yes');
    await screenshot(page, 'deleted-all');
    assert.equal(await recordsAvailable(page), 0);
    await press(page, 'Import');
    await screenshot(page, 'import');
    await page.locator('input[name="vokBannerAd_ImportFilename"]').fill('ads.csv');
    await press(page, 'Import Now');
    await screenshot(page, 'imported');
    assert.equal(await recordsAvailable(page), 2);

    // The count page has no button of its own: a site's form posts "Count".
    await Promise.all([
      page.waitForNavigation(),
      page.evaluate(() => {
        const form = document.querySelector('form');
        const action = document.createElement('input');
        action.type = 'hidden';
        action.name = 'vokBannerAd_Action';
        action.value = 'Count';
        form.appendChild(action);
        form.submit();
      }),
    ]);
    await screenshot(page, 'count');
    assert.match(await page.locator('body').innerText(), /There are 2 records/);

    // The files page: the export is there to download, the demo ads go up.
    const filesPage = `${baseUrl}/_vokhost/files/`;
    assert.equal((await page.goto(filesPage)).status(), 200);
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.locator('#files a', { hasText: 'ads.csv' }).click(),
    ]);
    assert.equal(download.suggestedFilename(), 'ads.csv');
    const downloaded = fs.readFileSync(await download.path(), 'latin1');
    assert.equal(downloaded, fs.readFileSync(path.join(state, 'files', 'ads.csv'), 'latin1'));
    assert.match(downloaded, /^Group,Client,Ad Name/);
    await page.locator('input[type="file"][name="file"]').setInputFiles(demoAds);
    const [uploaded] = await Promise.all([page.waitForNavigation(), page.locator('input[type="submit"][value="Upload"]').click()]);
    assert.equal(uploaded.status(), 200);
    assert.match(await page.locator('body').innerText(), /Saved demo-ads\.csv\./);
    assert.deepEqual(
      fs.readFileSync(path.join(state, 'files', 'demo-ads.csv')),
      fs.readFileSync(demoAds),
    );
    await screenshot(page, 'files');
    // A plain path, sizes in words, and the Import button beside each CSV.
    const folderText = await page.locator('p code').first().innerText();
    assert.equal(folderText, path.join(state, 'files'));
    const sizes = await page.locator('#files tr td:nth-child(2)').allInnerTexts();
    assert.ok(sizes.every((size) => /^\d+(\.\d)? (bytes?|KB|MB)$/.test(size)), sizes.join('|'));
    assert.match(await page.locator('body').innerText(), /At most 8 MB/);
    const importRow = page.locator('#files tr', { hasText: 'demo-ads.csv' });
    const [importedHere] = await Promise.all([
      page.waitForNavigation(),
      importRow.locator('input[type="submit"][value="Import"]').click(),
    ]);
    assert.equal(importedHere.status(), 200);
    assert.equal(new URL(page.url()).pathname, '/admin/ads.html');
    assert.equal(await recordsAvailable(page), 2 + 6);

    // A mistyped import name: the site's error page, in words.
    await page.goto(adminPage);
    await press(page, 'Import');
    await page.locator('input[name="vokBannerAd_ImportFilename"]').fill('demo-ads.cvs');
    const [failed] = await Promise.all([
      page.waitForNavigation(),
      page.locator('input[type="submit"][value="Import Now"]').click(),
    ]);
    assert.equal(failed.status(), 500);
    const failure = await page.locator('body').innerText();
    assert.match(failure, /The file could not be read or written/);
    assert.doesNotMatch(failure, /HIOe/);
    assert.equal(await page.locator('p.status').innerText(), 'Error 500. Back to the start page');
    await screenshot(page, 'error');

    // The demo ads imported, and their results page inside the window.
    await page.goto(adminPage);
    await press(page, 'Import');
    await page.locator('input[name="vokBannerAd_ImportFilename"]').fill('demo-ads.csv');
    await press(page, 'Import Now');
    await page.goto(adminPage);
    await press(page, 'Search Now');
    await screenshot(page, 'results-demo-ads');
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= 1280, `the results page is ${width} pixels wide`);
  } finally {
    await browser.close();
    server.kill('SIGTERM');
    fs.rmSync(work, { recursive: true, force: true });
  }
  console.log(`admin pages walked; ${shots} screenshots in ${output}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
