// What the browser tests share: the page's folder and
// the command line, a static server that can be stopped, Chromium with a
// profile of its own, discs made with genisoimage, and the command line's
// patch for the same choice.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const ROOT = path.resolve(import.meta.dirname, '../..');
export const PAGE_DIR = process.env.DISCGRAFT_PAGE || path.join(ROOT, 'build-web/page');
export const CLI = process.env.DISCGRAFT_BIN || path.join(ROOT, 'build/discgraft');
export const RAW_IMAGE = process.env.DISCGRAFT_RAW_IMAGE || path.join(ROOT, 'build/tests/raw_image');
export const VERSION = /project\(discgraft VERSION ([0-9.]+)/.exec(fs.readFileSync(path.join(ROOT, 'CMakeLists.txt'), 'utf8'))[1];

export const pattern = (n, seed) => Buffer.from(Array.from({ length: n }, (_, i) => (i * 7 + seed) & 0xff));

export function writeFile(file, bytes) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, bytes);
}

// Every file under dir, as paths relative to it with '/' between folders.
export function filesUnder(dir) {
  return fs.readdirSync(dir, { recursive: true, withFileTypes: true }).filter((e) => e.isFile())
    .map((e) => path.relative(dir, path.join(e.parentPath ?? e.path, e.name)).split(path.sep).join('/')).sort();
}

export const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm',
  '.webmanifest': 'application/manifest+json', '.png': 'image/png', '.svg': 'image/svg+xml',
};

// A folder on 127.0.0.1, as any static host serves it; requests counts what
// reached it, and stop() ends it and every connection it holds.
export function serveFolder(dir) {
  const served = { requests: 0 };
  const server = http.createServer((request, response) => {
    served.requests++;
    const name = new URL(request.url, 'http://127.0.0.1').pathname.replace(/\/$/, '/index.html');
    const file = path.join(dir, path.normalize(decodeURIComponent(name)));
    if (!file.startsWith(dir + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    served.url = 'http://127.0.0.1:' + server.address().port + '/';
    served.stop = () => new Promise((done) => {
      server.close(done);
      server.closeAllConnections();
    });
    resolve(served);
  }));
}

export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
      if (fs.existsSync(path.join(dir, name))) return path.join(dir, name);
    }
  }
  throw new Error('no chromium on PATH (set CHROMIUM)');
}

// Chromium with a profile of its own in profileDir, as a user's browser
// keeps one: the service worker, its cache and installing the page work as
// they do there (a fresh context is incognito, which can't install).
export function launchProfile(profileDir) {
  return chromium.launchPersistentContext(profileDir, {
    executablePath: chromiumPath(),
    acceptDownloads: true,
    viewport: { width: 1100, height: 900 },
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// A genisoimage disc of these files, wrapped into raw sectors, with renames
// (bytes to bytes of the same length) edited into its directory records.
export function makeDisc(scratch, name, files, renames = []) {
  const tree = path.join(scratch, name + '-tree');
  for (const [file, bytes] of Object.entries(files)) writeFile(path.join(tree, file), bytes);
  const iso = path.join(scratch, name + '.iso');
  execFileSync('genisoimage', ['-quiet', '-V', 'GRAFT', '-o', iso, tree]);
  const bytes = fs.readFileSync(iso);
  for (const [from, to] of renames) {
    const at = bytes.indexOf(from);
    assert.ok(at >= 0 && bytes.indexOf(from, at + 1) < 0 && to.length === from.length, 'rename ' + from);
    Buffer.from(to).copy(bytes, at);
  }
  fs.writeFileSync(iso, bytes);
  const raw = path.join(scratch, name + '.bin');
  execFileSync(RAW_IMAGE, [iso, raw]);
  return raw;
}

// The command line's patch of these picks ({ path, file }) and description.
export function cliPatch(scratch, raw, picks, description) {
  const dir = fs.mkdtempSync(path.join(scratch, 'cli-'));
  const args = ['-i', raw, '-d', description];
  for (const { path: isoPath, file } of picks) args.push('-r', isoPath + '=' + file);
  args.push(path.join(dir, 'out.ppf'));
  const run = spawnSync(CLI, args, { cwd: dir, encoding: 'latin1' });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  return { out: run.stdout, bytes: fs.readFileSync(path.join(dir, 'out.ppf')) };
}

// Lists the image on the page, ticks the picks, gives each its new file,
// makes the patch and returns the downloaded bytes.
export async function patchOnPage(page, raw, picks, description) {
  await page.waitForFunction(() => window.discgraft?.limits);
  await page.setInputFiles('#image', raw);
  await page.waitForFunction(() => window.discgraft.lastReply?.type === 'listed');
  for (const { path: isoPath } of picks) await page.check(`#files tr[data-path="${isoPath}"] input[type=checkbox]`);
  for (const { path: isoPath, file } of picks) await page.setInputFiles(`#newfiles input[data-path="${isoPath}"]`, file);
  await page.fill('#description', description);
  const downloaded = page.waitForEvent('download', { timeout: 60000 });
  await page.click('#make');
  await page.waitForFunction(() => window.discgraft.lastReply?.type === 'patched', null, { timeout: 60000 });
  return fs.readFileSync(await (await downloaded).path());
}
