// What the browser tests share: a real vokhost on the demo site with a fresh
// state folder and one login, and headless Chromium (Debian's package).
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const demoSite = path.resolve(here, '..', '..', 'examples', 'site');

// The first executable named name on PATH.
export function findOnPath(name) {
  for (const folder of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(folder, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not in this folder
    }
  }
  throw new Error(`${name} not found on PATH`);
}

// Starts vokhost on a free loopback port with the login user:password and
// `config` (TOML) added to its configuration; resolves to { server,
// baseUrl, state }.
export function startServer({ vokhost, modulePath, work, user, password, site = demoSite,
                              config: more = '' }) {
  const state = path.join(work, 'state');
  fs.mkdirSync(state, { recursive: true });
  const config = path.join(work, 'vokhost.toml');
  fs.writeFileSync(
    config,
    `listen = "127.0.0.1:0"\nroot = ${JSON.stringify(site)}\nstate = ${JSON.stringify(state)}\n` +
      `threads = 2\nmodules = [${JSON.stringify(path.resolve(modulePath))}]\n${more}`,
  );
  const passwd = spawnSync(vokhost, ['passwd', path.join(state, 'users'), user], {
    input: `${password}\n`,
  });
  assert.equal(passwd.status, 0, `vokhost passwd failed: ${passwd.stderr}`);
  const server = spawn(vokhost, ['serve', '--config', config], {
    stdio: ['ignore', 'pipe', fs.openSync(path.join(work, 'vokhost.stderr'), 'w')],
  });
  return new Promise((resolve, reject) => {
    let printed = '';
    const timer = setTimeout(() => reject(new Error(`vokhost did not start: ${printed}`)), 20000);
    server.stdout.on('data', (chunk) => {
      printed += chunk;
      const match = printed.match(/http:\/\/127\.0\.0\.1:(\d+)\//);
      if (match) {
        clearTimeout(timer);
        resolve({ server, baseUrl: `http://127.0.0.1:${match[1]}`, state });
      }
    });
    server.on('exit', (code) => reject(new Error(`vokhost exited with ${code}: ${printed}`)));
  });
}

// Headless Chromium as the tests run it.
export function launchChromium() {
  const args = [
    '--headless',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
  ];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: findOnPath('chromium'), headless: true, args });
}

// Imports examples/demo-ads.csv on the administration page of the server at
// baseUrl (state folder `state`), after a first display of /ads/ has defined
// the database; asserts that both were answered 200.
export async function importDemoAds({ baseUrl, state, authorization }) {
  assert.equal((await fetch(`${baseUrl}/ads/`, { redirect: 'manual' })).status, 200);
  fs.copyFileSync(path.resolve(here, '..', '..', 'examples', 'demo-ads.csv'),
                  path.join(state, 'files', 'demo-ads.csv'));
  const imported = await fetch(`${baseUrl}/admin/ads.html`, {
    method: 'POST',
    headers: { authorization, 'content-type': 'application/x-www-form-urlencoded' },
    body: 'vokBannerAd_Action=Import+Now&vokBannerAd_ImportFilename=demo-ads.csv',
  });
  assert.equal(imported.status, 200);
}
