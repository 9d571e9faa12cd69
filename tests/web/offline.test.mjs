// The page as users keep it: installable, loading and working with the
// network off after one visit, a new release replacing the files it keeps,
// and its Content-Security-Policy in force while it makes the command
// line's patch. DISCGRAFT_PAGE may name any folder of the page, such as a
// release's.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  ROOT, PAGE_DIR, VERSION, pattern, writeFile, filesUnder, serveFolder, launchProfile, makeDisc, cliPatch, patchOnPage,
} from './harness.mjs';

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'discgraft-offline-'));
const inScratch = (...parts) => path.join(scratch, ...parts);

// A file name that is markup: shown as HTML it would make a <b> element.
const MARKUP = '/<b>BOLD.TXT;1';
let raw;
let picks;

before(() => {
  raw = makeDisc(scratch, 'small', {
    'README.TXT': Buffer.from('Original readme\n'),
    'DATA/TEXT.BIN': pattern(5000, 1),
    'ABCDEFG.TXT': pattern(3000, 2),
  }, [['ABCDEFG.TXT;1', MARKUP.slice(1)]]);
  writeFile(inScratch('new/TEXT.BIN'), pattern(5500, 9));
  writeFile(inScratch('new/BOLD.TXT'), pattern(2900, 3));
  picks = [{ path: '/DATA/TEXT.BIN;1', file: inScratch('new/TEXT.BIN') }, { path: MARKUP, file: inScratch('new/BOLD.TXT') }];
});

after(() => fs.rmSync(scratch, { recursive: true, force: true }));

// A browser of its own for each test, with the page served from folder.
// init runs in the page before its own scripts.
async function visit(folder = PAGE_DIR, init = null) {
  const server = await serveFolder(folder);
  const context = await launchProfile(fs.mkdtempSync(inScratch('profile-')));
  if (init) await context.addInitScript(init);
  const page = context.pages()[0] || await context.newPage();
  await page.goto(server.url);
  const close = async () => {
    await context.close();
    await server.stop();
  };
  return { server, context, page, close };
}

const controlled = (page) => page.waitForFunction(() => navigator.serviceWorker.controller !== null, null, { timeout: 30000 });

async function until(done, timeout = 30000) {
  for (const end = Date.now() + timeout; !(await done());) {
    assert.ok(Date.now() < end, 'timed out');
    await new Promise((r) => setTimeout(r, 100));
  }
}

// The page's caches: { name: { file: bytes } }, files relative to the page.
function cachedFiles(page) {
  return page.evaluate(async () => {
    const caches_ = {};
    for (const name of await caches.keys()) {
      const cache = await caches.open(name);
      caches_[name] = {};
      for (const request of await cache.keys()) {
        const bytes = new Uint8Array(await (await cache.match(request)).arrayBuffer());
        caches_[name][new URL(request.url).pathname.slice(1)] = Array.from(bytes);
      }
    }
    return caches_;
  });
}

describe('installed and offline', () => {
  test('after one visit the page is installable, keeps all its files, and makes the command line\'s patch with the server stopped', async () => {
    const { server, page, close } = await visit();
    await controlled(page);
    const cdp = await page.context().newCDPSession(page);
    assert.deepEqual((await cdp.send('Page.getInstallabilityErrors')).installabilityErrors, []);
    assert.deepEqual((await cdp.send('Page.getAppManifest')).errors, []);

    // One cache, of this version, holding every file of the folder as it is.
    const caches = await cachedFiles(page);
    const names = Object.keys(caches);
    assert.equal(names.length, 1, names.join(', '));
    assert.match(names[0], new RegExp(`^discgraft-${VERSION.replace(/\./g, '\\.')}-[0-9a-f]{16}$`));
    const files = filesUnder(PAGE_DIR).filter((f) => f !== 'sw.js');
    assert.deepEqual(Object.keys(caches[names[0]]).sort(), files);
    for (const file of files) {
      assert.ok(Buffer.from(caches[names[0]][file]).equals(fs.readFileSync(path.join(PAGE_DIR, file))), file);
    }

    await server.stop();
    await page.reload();
    const reached = await page.evaluate(() => fetch('not-kept-offline').then(() => true, () => false));
    assert.equal(reached, false, 'the server still answers');
    const bytes = await patchOnPage(page, raw, picks, 'Offline');
    assert.ok(bytes.equals(cliPatch(scratch, raw, picks, 'Offline').bytes), 'the patches differ');
    await close();
  });

  test('a new release replaces the files kept of the one before', async () => {
    const folder = inScratch('release');
    fs.cpSync(PAGE_DIR, folder, { recursive: true });
    const { page, close } = await visit(folder);
    await controlled(page);
    const [before] = Object.keys(await cachedFiles(page));

    // The next release: a changed stylesheet, and its service worker made
    // as the build makes it.
    const style = fs.readFileSync(path.join(folder, 'style.css'), 'utf8') + '\n/* the next release */\n';
    fs.writeFileSync(path.join(folder, 'style.css'), style);
    const files = /const FILES = \[([^\]]*)\]/.exec(fs.readFileSync(path.join(folder, 'sw.js'), 'utf8'))[1]
      .split(',').map((f) => f.trim().replace(/^'|'$/g, ''));
    execFileSync('cmake', [`-DSOURCE=${path.join(ROOT, 'web/sw.js')}`, `-DOUTPUT=${path.join(folder, 'sw.js')}`,
      `-DPAGE_DIR=${folder}`, `-DVERSION=${VERSION}`, `-DFILES=${files.join(',')}`,
      '-P', path.join(ROOT, 'web/service_worker.cmake')]);

    await page.reload();
    await until(async () => {
      const names = await page.evaluate(() => caches.keys());
      return names.length === 1 && names[0] !== before;
    });
    const [name] = Object.keys(await cachedFiles(page));
    assert.match(name, new RegExp(`^discgraft-${VERSION.replace(/\./g, '\\.')}-[0-9a-f]{16}$`));
    await page.reload();
    assert.equal(await page.evaluate(() => fetch('style.css').then((r) => r.text())), style);
    await close();
  });
});

describe('locked down', () => {
  // Each violation the page reports, from before its first script runs.
  const RECORD_VIOLATIONS = () => {
    window.violations = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.violations.push(e.effectiveDirective + ' ' + e.blockedURI);
    });
  };

  test('under its policy a patch is the command line\'s, names stay text, and nothing inline or from another origin runs or is sent', async () => {
    const elsewhere = await serveFolder(inScratch());
    const { page, close } = await visit(PAGE_DIR, RECORD_VIOLATIONS);
    const bytes = await patchOnPage(page, raw, picks, 'Locked');
    const cli = cliPatch(scratch, raw, picks, 'Locked');
    assert.ok(bytes.equals(cli.bytes), 'the patches differ');
    assert.deepEqual(await page.evaluate(() => window.violations), []);

    // The name that is markup, wherever the page shows it, is its text.
    assert.equal(await page.locator('b').count(), 0);
    assert.equal(await page.textContent(`#files tr[data-path="${MARKUP}"] td.path`), MARKUP);
    assert.match(await page.textContent(`label[for="${await page.getAttribute(`#newfiles input[data-path="${MARKUP}"]`, 'id')}"]`),
      new RegExp('^New file for ' + MARKUP.replace(/[.;]/g, '\\$&')));
    assert.ok((await page.textContent('#strip-key')).includes(MARKUP));
    assert.ok(cli.out.includes((await page.textContent('#summary')).trim()));
    assert.ok((await page.textContent('#summary')).includes(MARKUP));

    // Inline script and style, and another origin's script, image and
    // fetch: each refused and reported, and nothing reaches that origin.
    const tried = await page.evaluate(async (other) => {
      const script = document.createElement('script');
      script.textContent = 'window.inlineRan = true;';
      document.body.append(script);
      const foreign = document.createElement('script');
      foreign.src = other + 'script.js';
      document.body.append(foreign);
      document.body.setAttribute('style', 'background: rgb(1, 2, 3)');
      const image = new Image();
      image.src = other + 'image.png';
      document.body.append(image);
      const fetched = await fetch(other + 'data').then(() => 'sent', () => 'blocked');
      await new Promise((r) => setTimeout(r, 500));
      return {
        inlineRan: window.inlineRan === true,
        styled: getComputedStyle(document.body).backgroundColor === 'rgb(1, 2, 3)',
        fetched,
        violations: window.violations.slice().sort(),
      };
    }, elsewhere.url);
    assert.deepEqual(tried, {
      inlineRan: false,
      styled: false,
      fetched: 'blocked',
      violations: [`connect-src ${elsewhere.url}data`, `img-src ${elsewhere.url}image.png`,
        `script-src-elem ${elsewhere.url}script.js`, 'script-src-elem inline', 'style-src-attr inline'].sort(),
    });

    // Served by the service worker, the worker that runs the core is bound
    // by the policy as well.
    await controlled(page);
    await page.reload();
    await page.waitForFunction(() => window.discgraft?.limits);
    const [worker] = page.workers();
    assert.equal(await worker.evaluate((other) => fetch(other + 'from-worker').then(() => 'sent', () => 'blocked'),
      elsewhere.url), 'blocked');
    assert.equal(elsewhere.requests, 0);
    await close();
    await elsewhere.stop();
  });
});
