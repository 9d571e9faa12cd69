// The browser page in headless Chromium, driven by Playwright, against the
// command line: the same listing, the same patch bytes, the same refusals.
// Images are made here from genisoimage discs; web/ is served on 127.0.0.1.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const ROOT = path.resolve(import.meta.dirname, '../..');
const PAGE_DIR = process.env.DISCGRAFT_PAGE || path.join(ROOT, 'build-web/page');
const CLI = process.env.DISCGRAFT_BIN || path.join(ROOT, 'build/discgraft');
const RAW_IMAGE = process.env.DISCGRAFT_RAW_IMAGE || path.join(ROOT, 'build/tests/raw_image');
const SCREENSHOT = process.env.DISCGRAFT_SCREENSHOT || path.join(ROOT, 'build-web/page-screenshot.png');

const SECTOR = 2048;
const pattern = (n, seed) => Buffer.from(Array.from({ length: n }, (_, i) => (i * 7 + seed) & 0xff));

// ---- Fixtures ----

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'discgraft-page-'));
const inScratch = (...parts) => path.join(scratch, ...parts);

function writeFile(file, bytes) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, bytes);
}

// A genisoimage disc of these files, wrapped into raw sectors; form2Path
// names a file whose sectors become Form 2.
function makeDisc(name, files, form2Path) {
  const tree = inScratch(name + '-tree');
  for (const [file, bytes] of Object.entries(files)) writeFile(path.join(tree, file), bytes);
  const iso = inScratch(name + '.iso');
  execFileSync('genisoimage', ['-quiet', '-V', 'GRAFT', '-o', iso, tree]);
  const raw = inScratch(name + '.bin');
  execFileSync(RAW_IMAGE, [iso, raw]);
  if (form2Path) {
    const row = cliListing(raw).find((r) => r.path === form2Path);
    execFileSync(RAW_IMAGE, [iso, raw, String(row.lba), String(row.sectors)]);
  }
  return { iso, raw };
}

function runCli(args, cwd) {
  const run = spawnSync(CLI, args, { cwd, encoding: 'latin1', stdio: ['ignore', 'pipe', 'pipe'] });
  return { status: run.status, out: run.stdout };
}

// The rows of discgraft -l, cut at its fixed columns.
function cliListing(raw) {
  const { status, out } = runCli(['-i', raw, '-l'], scratch);
  assert.equal(status, 0, out);
  const lines = out.split('\n').filter((l) => /^ *\d+  /.test(l));
  return lines.map((l) => ({
    lba: Number(l.slice(0, 8)),
    offset: l.slice(10, 20).trim(),
    size: Number(l.slice(22, 32)),
    sectors: Number(l.slice(34, 41)),
    room: Number(l.slice(43, 50)),
    form: l.slice(52, 60).trim(),
    path: l.slice(62),
  }));
}

// The CLI's patch for the same inputs, made in a folder that holds
// file_id.diz exactly when the page is given one: pasted text as UTF-8
// with the line ends a text area keeps (LF), a chosen file as it is.
function cliPatch(raw, picks, description, diz) {
  const dir = fs.mkdtempSync(inScratch('cli-'));
  if (diz !== null) fs.writeFileSync(path.join(dir, 'file_id.diz'), diz.file ?? Buffer.from(diz.paste));
  const args = ['-i', raw, '-d', description];
  for (const { path: isoPath, file } of picks) args.push('-r', isoPath + '=' + file);
  args.push(path.join(dir, 'out.ppf'));
  const run = runCli(args, dir);
  const made = fs.existsSync(path.join(dir, 'out.ppf'));
  return { ...run, bytes: made ? fs.readFileSync(path.join(dir, 'out.ppf')) : null };
}

// ---- The page on a local static server ----

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };

function servePage() {
  const server = http.createServer((request, response) => {
    const name = new URL(request.url, 'http://127.0.0.1').pathname.replace(/^\/$/, '/index.html');
    const file = path.join(PAGE_DIR, path.normalize(name));
    if (!file.startsWith(PAGE_DIR + path.sep) || !fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
      if (fs.existsSync(path.join(dir, name))) return path.join(dir, name);
    }
  }
  throw new Error('no chromium on PATH (set CHROMIUM)');
}

let server;
let browser;
let pageUrl;
let small;

before(async () => {
  server = await servePage();
  pageUrl = 'http://127.0.0.1:' + server.address().port + '/';
  browser = await chromium.launch({
    executablePath: chromiumPath(),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  small = makeDisc('small', {
    'README.TXT': Buffer.from('Original readme\n'),
    'DATA/TEXT.BIN': pattern(5000, 1),
    'DATA/LOGO.TIM': pattern(3000, 2),
    'MOVIE/INTRO.STR': pattern(4 * SECTOR, 3),
  }, null);
  small.form2 = makeDisc('form2', { 'README.TXT': Buffer.from('x'), 'MOVIE/INTRO.STR': pattern(4 * SECTOR, 3) },
    '/MOVIE/INTRO.STR;1').raw;
  writeFile(inScratch('new/TEXT.BIN'), pattern(5500, 9));
  writeFile(inScratch('new/README.TXT'), Buffer.from('Translated readme, a little longer\n'));
  writeFile(inScratch('new/TOO_LARGE.BIN'), pattern(4 * SECTOR, 4));
  writeFile(inScratch('new/INTRO.STR'), pattern(SECTOR, 5));
  writeFile(inScratch('new/LOGO.TIM'), pattern(3000, 2));
});

after(async () => {
  await browser?.close();
  server?.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

async function openPage(viewport) {
  const page = await browser.newPage({ acceptDownloads: true, viewport: viewport || { width: 1100, height: 900 } });
  page.downloads = [];
  page.dialogs = [];
  page.on('download', (d) => page.downloads.push(d));
  page.on('dialog', (d) => {
    page.dialogs.push(d.message());
    d.dismiss();
  });
  await page.goto(pageUrl);
  return page;
}

async function loadImage(page, raw) {
  await page.setInputFiles('#image', raw);
  await page.waitForFunction(() => window.discgraft.lastReply?.type === 'listed');
}

async function tableRows(page) {
  return page.$$eval('#files tbody tr', (rows) => rows.map((tr) => {
    const cells = [...tr.cells].map((c) => c.textContent);
    return { path: tr.dataset.path, lba: Number(cells[2]), offset: cells[3], size: Number(cells[4]),
      sectors: Number(cells[5]), form: cells[6] };
  }));
}

// Ticks the files, gives each its new file and the texts, then clicks
// "Make patch" and waits for the page's answer.
async function makePatch(page, picks, description, diz) {
  for (const { path: isoPath } of picks) await page.check(`#files tr[data-path="${isoPath}"] input[type=checkbox]`);
  for (const [i, { file }] of picks.entries()) {
    await page.setInputFiles(picks.length === 1 ? '#newfile' : '#newfile-' + (i + 1), file);
  }
  await page.fill('#description', description);
  if (diz?.paste !== undefined) await page.fill('#diz', diz.paste);
  if (diz?.file !== undefined) {
    writeFile(inScratch('chosen_file_id.diz'), diz.file);
    await page.setInputFiles('#diz-file', inScratch('chosen_file_id.diz'));
    await page.waitForFunction(() => document.getElementById('diz').value !== '');
  }
  const downloaded = page.waitForEvent('download', { timeout: 120000 }).catch(() => null);
  await page.click('#make');
  await page.waitForFunction(() => window.discgraft.lastReply?.type === 'patched', null, { timeout: 600000 });
  return { downloaded };
}

async function downloadedBytes(download) {
  return fs.readFileSync(await download.path());
}

// ---- The tests ----

describe('the listing', () => {
  test('shows the files discgraft -l lists, sortable and filterable by name', async () => {
    const page = await openPage();
    await loadImage(page, small.raw);
    const expected = cliListing(small.raw);
    assert.equal(expected.length, 4);
    assert.deepEqual(await tableRows(page), expected);

    await page.click('th button[data-sort="size"]');
    assert.deepEqual((await tableRows(page)).map((r) => r.size), expected.map((r) => r.size).sort((a, b) => a - b));
    await page.click('th button[data-sort="size"]');
    assert.equal(await page.getAttribute('th:has(button[data-sort="size"])', 'aria-sort'), 'descending');
    assert.deepEqual((await tableRows(page)).map((r) => r.size), expected.map((r) => r.size).sort((a, b) => b - a));

    await page.fill('#filter', 'tim');
    const shown = await page.$$eval('#files tbody tr:not([hidden])', (rows) => rows.map((r) => r.dataset.path));
    assert.deepEqual(shown, ['/DATA/LOGO.TIM;1']);
    await page.close();
  });

  test('fits a 320 px wide screen, with the table scrolling in its own box', async () => {
    const page = await openPage({ width: 320, height: 640 });
    await loadImage(page, small.raw);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `the page is ${overflow} px wider than the screen`);
    await page.close();
  });

  test('is usable from the keyboard alone', async () => {
    const page = await openPage();
    await loadImage(page, small.raw);
    await page.focus('#filter');
    await page.keyboard.type('TEXT');
    const reached = [];
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press('Tab');
      reached.push(await page.evaluate(() => document.activeElement.getAttribute('aria-label')));
      if (reached.at(-1) === 'Replace /DATA/TEXT.BIN;1') break;
    }
    assert.equal(reached.at(-1), 'Replace /DATA/TEXT.BIN;1', reached.join(' | '));
    await page.keyboard.press('Space');
    assert.equal(await page.getAttribute('#newfile', 'data-path'), '/DATA/TEXT.BIN;1');
    assert.ok(await page.isVisible('label[for="newfile"]'));
    await page.close();
  });
});

describe('the patch', () => {
  const cases = [
    { name: 'one file', picks: [['/DATA/TEXT.BIN;1', 'new/TEXT.BIN']], description: 'Translation 1.0', diz: null },
    {
      name: 'two files, a UTF-8 description and a pasted file_id.diz',
      picks: [['/README.TXT;1', 'new/README.TXT'], ['/DATA/TEXT.BIN;1', 'new/TEXT.BIN']],
      description: 'Übersetzung 2.0',
      diz: { paste: 'Fan translation\nby us – 2026\n' },
    },
    {
      name: 'a file put back as it was, with a file_id.diz chosen from a file',
      picks: [['/DATA/LOGO.TIM;1', 'new/LOGO.TIM']],
      description: '',
      diz: { file: Buffer.from('DOS lines\r\n\x01\xfe raw bytes\r\n', 'latin1') },
    },
  ];
  for (const c of cases) {
    test(`of ${c.name} is byte for byte the command line's`, async () => {
      const picks = c.picks.map(([isoPath, file]) => ({ path: isoPath, file: inScratch(file) }));
      const page = await openPage();
      await loadImage(page, small.raw);
      const download = await (await makePatch(page, picks, c.description, c.diz)).downloaded;
      assert.ok(download, 'the page downloaded nothing');
      assert.equal(download.suggestedFilename(), 'small.ppf');
      const cli = cliPatch(small.raw, picks, c.description, c.diz);
      assert.equal(cli.status, 0, cli.out);
      assert.ok((await downloadedBytes(download)).equals(cli.bytes), 'the patches differ');

      const summary = await page.textContent('#summary');
      assert.ok(cli.out.includes(summary.trim()), `summary:\n${summary}\nCLI:\n${cli.out}`);
      assert.equal(await page.locator('#strip .mark').count(), picks.length);
      if (picks.length > 1) await page.screenshot({ path: SCREENSHOT, fullPage: true });
      await page.close();
    });
  }
});

describe('refusals', () => {
  const cases = [
    {
      name: 'a new file larger than the sectors the old one owns',
      image: () => small.raw, pick: ['/DATA/TEXT.BIN;1', 'new/TOO_LARGE.BIN'], control: '#newfile',
    },
    {
      name: 'a file in Form 2 sectors',
      image: () => small.form2, pick: ['/MOVIE/INTRO.STR;1', 'new/INTRO.STR'], control: '#newfile',
    },
    {
      name: 'a description longer than 50 bytes as UTF-8',
      image: () => small.raw, pick: ['/README.TXT;1', 'new/README.TXT'], control: '#description',
      description: 'é'.repeat(26),
    },
    {
      name: 'a file_id.diz of more than 3072 bytes',
      image: () => small.raw, pick: ['/README.TXT;1', 'new/README.TXT'], control: '#diz',
      diz: { paste: 'x'.repeat(3073) },
    },
    { name: 'a 2048-byte ISO instead of the raw image', image: () => small.iso, control: '#image' },
  ];
  for (const c of cases) {
    test(`${c.name}: the command line's message beside the control, and no download`, async () => {
      const page = await openPage();
      const description = c.description ?? 'x';
      let cli;
      if (c.pick) {
        await loadImage(page, c.image());
        const picks = [{ path: c.pick[0], file: inScratch(c.pick[1]) }];
        await makePatch(page, picks, description, c.diz ?? null);
        cli = cliPatch(c.image(), picks, description, c.diz ?? null);
      } else {
        await loadImage(page, c.image());
        cli = runCli(['-i', path.basename(c.image()), '-l'], scratch);
      }
      assert.equal(cli.status, 1);
      await page.waitForSelector(`${c.control} + #error:not([hidden])`);
      assert.equal(await page.textContent('#error'), cli.out.split('\n').filter(Boolean).at(-1));
      assert.equal(await page.getAttribute(c.control, 'aria-invalid'), 'true');
      assert.equal(page.downloads.length, 0);
      assert.deepEqual(page.dialogs, []);
      await page.close();
    });
  }
});

describe('an image of 700 MiB', () => {
  const BIG = 700 * 1024 * 1024;
  let big;

  before(() => {
    const tree = inScratch('big-tree');
    writeFile(path.join(tree, 'README.TXT'), Buffer.from('Big disc\n'));
    fs.truncateSync(path.join(tree, 'README.TXT'), 9);
    writeFile(path.join(tree, 'DATA/BIG.DAT'), Buffer.alloc(0));
    fs.truncateSync(path.join(tree, 'DATA/BIG.DAT'), BIG);  // sparse: genisoimage reads zeros
    const iso = inScratch('big.iso');
    execFileSync('genisoimage', ['-quiet', '-V', 'BIG', '-o', iso, tree]);
    big = { raw: inScratch('big.bin'), newFile: inScratch('new/BIG.DAT') };
    execFileSync(RAW_IMAGE, [iso, big.raw]);
    fs.rmSync(iso);
    // The same size, three bytes changed: every sector is rebuilt, few differ.
    writeFile(big.newFile, Buffer.alloc(0));
    fs.truncateSync(big.newFile, BIG);
    const fd = fs.openSync(big.newFile, 'r+');
    for (const at of [0, BIG / 2 + 77, BIG - 1]) fs.writeSync(fd, Buffer.from([0x5a]), 0, 1, at);
    fs.closeSync(fd);
  });

  // Resident memory of the browser's renderer processes, which run the
  // page and its worker: they are children of this process's Chromium.
  function rendererRss() {
    const parents = new Map();
    for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
      try {
        const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
        parents.set(pid, stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      } catch { /* gone */ }
    }
    const ours = (pid) => {
      for (let p = pid; p && p !== '1' && p !== '0'; p = parents.get(p)) if (p === String(process.pid)) return true;
      return false;
    };
    let rss = 0;
    for (const pid of parents.keys()) {
      try {
        if (!ours(pid) || !fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) continue;
        rss += Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;
      } catch { /* gone */ }
    }
    return rss;
  }

  // Samples while work runs: the page's answer time, the progress bar and
  // the renderers' memory.
  async function watch(page, done) {
    const seen = { slowestAnswer: 0, progress: new Set(), peakRss: 0 };
    while (!(await done())) {
      const asked = performance.now();
      const value = await page.evaluate(() => document.getElementById('progress').value);
      seen.slowestAnswer = Math.max(seen.slowestAnswer, performance.now() - asked);
      seen.progress.add(value);
      seen.peakRss = Math.max(seen.peakRss, rendererRss());
      await new Promise((r) => setTimeout(r, 100));
    }
    return seen;
  }

  const MiB = 1024 * 1024;

  test('lists and patches with the page responsive and the worker\'s memory small', { timeout: 900000 }, async (t) => {
    const page = await openPage();
    await page.evaluate(() => {
      window.lag = 0;
      let last = performance.now();
      setInterval(() => {
        const now = performance.now();
        window.lag = Math.max(window.lag, now - last - 50);
        last = now;
      }, 50);
    });
    const baseRss = rendererRss();

    let started = performance.now();
    await page.setInputFiles('#image', big.raw);
    const listing = await watch(page, () => page.evaluate(() => window.discgraft.lastReply?.type === 'listed'));
    const listSeconds = (performance.now() - started) / 1000;
    assert.deepEqual(await tableRows(page), cliListing(big.raw));

    const picks = [{ path: '/DATA/BIG.DAT;1', file: big.newFile }];
    await page.check('#files tr[data-path="/DATA/BIG.DAT;1"] input[type=checkbox]');
    await page.setInputFiles('#newfile', big.newFile);
    await page.fill('#description', 'Big');
    const downloaded = page.waitForEvent('download', { timeout: 600000 });
    started = performance.now();
    await page.click('#make');
    const patching = await watch(page, () => page.evaluate(() => window.discgraft.lastReply?.type === 'patched'));
    const patchSeconds = (performance.now() - started) / 1000;
    const bytes = await downloadedBytes(await downloaded);
    const reply = await page.evaluate(() => window.discgraft.lastReply);
    const lag = await page.evaluate(() => window.lag);

    const cli = cliPatch(big.raw, picks, 'Big', null);
    assert.ok(bytes.equals(cli.bytes), 'the patches differ');
    for (const seen of [listing, patching]) {
      assert.ok([...seen.progress].some((v) => v > 0 && v < 1), 'the progress bar never moved');
    }
    const peakRss = Math.max(listing.peakRss, patching.peakRss);
    t.diagnostic(`image ${(fs.statSync(big.raw).size / MiB).toFixed(0)} MiB: listed in ${listSeconds.toFixed(1)} s, ` +
      `patched in ${patchSeconds.toFixed(1)} s; worker's WebAssembly memory at most ${reply.peakMemory / MiB} MiB; ` +
      `renderers' resident memory ${(baseRss / MiB).toFixed(0)} MiB before, ${(listing.peakRss / MiB).toFixed(0)} MiB listing, ${(patching.peakRss / MiB).toFixed(0)} MiB patching; ` +
      `slowest answer ${Math.max(listing.slowestAnswer, patching.slowestAnswer).toFixed(0)} ms, ` +
      `longest timer delay ${lag.toFixed(0)} ms`);
    assert.ok(reply.peakMemory <= 64 * MiB, `the worker's memory grew to ${reply.peakMemory / MiB} MiB`);
    assert.ok(peakRss - baseRss < 256 * MiB, `the renderers grew by ${(peakRss - baseRss) / MiB} MiB`);
    assert.ok(lag < 250, `the page's timers were held up ${lag} ms`);
    assert.ok(Math.max(listing.slowestAnswer, patching.slowestAnswer) < 500, 'the page was slow to answer');
    await page.close();
  });
});
