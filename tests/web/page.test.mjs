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
// names a file whose sectors become Form 2, and renames (bytes to bytes of
// the same length) edit the names in the ISO's directory records first.
function makeDisc(name, files, form2Path, renames = []) {
  const tree = inScratch(name + '-tree');
  for (const [file, bytes] of Object.entries(files)) writeFile(path.join(tree, file), bytes);
  const iso = inScratch(name + '.iso');
  execFileSync('genisoimage', ['-quiet', '-V', 'GRAFT', '-o', iso, tree]);
  if (renames.length > 0) {
    const bytes = fs.readFileSync(iso);
    for (const [from, to] of renames) {
      const at = bytes.indexOf(from);
      assert.ok(at >= 0 && bytes.indexOf(from, at + 1) < 0 && to.length === from.length, 'rename ' + from);
      to.copy(bytes, at);
    }
    fs.writeFileSync(iso, bytes);
  }
  const raw = inScratch(name + '.bin');
  execFileSync(RAW_IMAGE, [iso, raw]);
  if (form2Path) {
    const row = cliListing(raw).find((r) => r.path === form2Path);
    execFileSync(RAW_IMAGE, [iso, raw, String(row.lba), String(row.sectors)]);
  }
  return { iso, raw };
}

// Arguments are text, or Buffers for bytes that are no UTF-8 (they go
// through sh and printf, as node passes only text). `said` is what the run
// printed on both streams: a failure comes last, on standard error.
function runCli(args, cwd) {
  const options = { cwd, encoding: 'latin1', stdio: ['ignore', 'pipe', 'pipe'] };
  if (!args.some(Buffer.isBuffer)) {
    const run = spawnSync(CLI, args, options);
    return { status: run.status, out: run.stdout, err: run.stderr, said: run.stdout + run.stderr };
  }
  const octal = (bytes) => [...bytes].map((b) => '\\' + b.toString(8).padStart(3, '0')).join('');
  const words = args.map((a) => `"$(printf '${octal(Buffer.isBuffer(a) ? a : Buffer.from(a))}')"`);
  const run = spawnSync('sh', ['-c', 'exec "$0" ' + words.join(' '), CLI], options);
  return { status: run.status, out: run.stdout, err: run.stderr, said: run.stdout + run.stderr };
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
  for (const { path: isoPath, bytes, file } of picks) {
    args.push('-r', bytes ? Buffer.concat([bytes, Buffer.from('=' + file)]) : isoPath + '=' + file);
  }
  args.push(path.join(dir, 'out.ppf'));
  const run = runCli(args, dir);
  const made = fs.existsSync(path.join(dir, 'out.ppf'));
  return { ...run, bytes: made ? fs.readFileSync(path.join(dir, 'out.ppf')) : null };
}

// ---- The page on a local static server ----

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };

// Limits other than the engine's, put in place of discgraft_limits's answer
// for pages served under /doctored-limits/: a page that shows and checks
// these took its limits from the engine.
const DOCTORED_LIMITS = { description: 8, replacements: 2, too_many: '\nMore than 2 replacements in one patch!\n' };
const DOCTOR_LIMITS = `
;(() => {
  const create = createDiscgraft;
  createDiscgraft = (options) => create(options).then((core) => {
    const text = new TextEncoder().encode(${JSON.stringify(JSON.stringify(DOCTORED_LIMITS))} + '\\0');
    const at = core._malloc(text.length);
    core.HEAPU8.set(text, at);
    core._discgraft_limits = () => at;
    return core;
  });
})();
`;

// The page at /; under /withheld/NAME/ the same page without the file NAME
// (404), and under /doctored-limits/ with DOCTORED_LIMITS.
function servePage() {
  const server = http.createServer((request, response) => {
    let name = new URL(request.url, 'http://127.0.0.1').pathname;
    const withheld = /^\/withheld\/([^/]+)(\/.*)$/.exec(name);
    if (withheld) name = withheld[2];
    const doctored = name.startsWith('/doctored-limits/');
    if (doctored) name = name.slice('/doctored-limits'.length);
    const file = path.join(PAGE_DIR, path.normalize(name.replace(/^\/$/, '/index.html')));
    if (!file.startsWith(PAGE_DIR + path.sep) || !fs.existsSync(file) || path.basename(file) === withheld?.[1]) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    if (doctored && path.basename(file) === 'discgraft.js') {
      response.end(fs.readFileSync(file, 'utf8') + DOCTOR_LIMITS);
      return;
    }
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

async function openPage(viewport, at = '') {
  const page = await browser.newPage({ acceptDownloads: true, viewport: viewport || { width: 1100, height: 900 } });
  page.downloads = [];
  page.dialogs = [];
  page.on('download', (d) => page.downloads.push(d));
  page.on('dialog', (d) => {
    page.dialogs.push(d.message());
    d.dismiss();
  });
  await page.goto(pageUrl + at);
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
      image: () => small.raw, pick: ['/README.TXT;1', 'new/TOO_LARGE.BIN'], control: '#newfile',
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
      // A run with options gives its refusal on standard error alone.
      const message = cli.err.split('\n').filter(Boolean).at(-1);
      assert.ok(message && !cli.out.includes(message), `stdout:\n${cli.out}\nstderr:\n${cli.err}`);
      assert.equal(await page.textContent('#error'), message);
      assert.equal(await page.getAttribute(c.control, 'aria-invalid'), 'true');
      assert.equal(page.downloads.length, 0);
      assert.deepEqual(page.dialogs, []);
      await page.close();
    });
  }
});

// ---- Runs after runs, and the page's own faults ----

// Ticks these files and no others, gives each its new file (found
// by its data-path), sets the texts, clicks "Make patch" and waits for the
// answer. The page's lastReply is null from the click until it comes.
async function patchAgain(page, picks, description, dizPaste = '') {
  const wanted = picks.map((p) => p.path);
  for (const box of await page.$$('#files tbody input[type=checkbox]:checked')) {
    const row = await box.evaluate((b) => b.closest('tr').dataset.path);
    if (!wanted.includes(row)) await box.uncheck();
  }
  for (const isoPath of wanted) await page.check(`#files tr[data-path="${isoPath}"] input[type=checkbox]`);
  for (const { path: isoPath, file } of picks) await page.setInputFiles(`#newfiles input[data-path="${isoPath}"]`, file);
  await page.fill('#description', description);
  await page.fill('#diz', dizPaste);
  const downloaded = page.waitForEvent('download', { timeout: 60000 }).catch(() => null);
  await page.click('#make');
  await page.waitForFunction(() => window.discgraft.lastReply?.type === 'patched', null, { timeout: 60000 });
  const error = await page.isVisible('#error') ? await page.textContent('#error') : null;
  return { error, download: error === null ? await downloaded : null };
}

// The page's patch is the command line's for the same choice.
async function assertCliPatch(page, raw, picks, description, dizPaste = '') {
  const { error, download } = await patchAgain(page, picks, description, dizPaste);
  assert.equal(error, null);
  assert.ok(download, 'the page downloaded nothing');
  const cli = cliPatch(raw, picks, description, dizPaste === '' ? null : { paste: dizPaste });
  assert.equal(cli.status, 0, cli.out);
  const bytes = await downloadedBytes(download);
  assert.ok(bytes.equals(cli.bytes), 'the patches differ');
  return bytes;
}

const pick = (isoPath, file) => ({ path: isoPath, file });

describe('one run, one state', () => {
  test('a second patch, a second image and a file chosen again after an edit each give the command line\'s patch', async () => {
    const page = await openPage();
    await loadImage(page, small.raw);
    const text = inScratch('edited/TEXT.BIN');
    writeFile(text, pattern(5500, 11));
    const first = await assertCliPatch(page, small.raw, [pick('/DATA/TEXT.BIN;1', text)], 'First');

    // More files, then fewer: nothing of the run before stays.
    await assertCliPatch(page, small.raw, [pick('/DATA/TEXT.BIN;1', text),
      pick('/README.TXT;1', inScratch('new/README.TXT'))], 'Second', 'second run\n');
    await assertCliPatch(page, small.raw, [pick('/README.TXT;1', inScratch('new/README.TXT'))], 'Third');

    // The same name and size with new bytes, chosen again.
    writeFile(text, pattern(5500, 12));
    const edited = await assertCliPatch(page, small.raw, [pick('/DATA/TEXT.BIN;1', text)], 'First');
    assert.ok(!edited.equals(first), 'the edit changed nothing');

    // Another image of the same name, its files elsewhere.
    const other = makeDisc('other', {
      'A.BIN': pattern(9000, 6),
      'DATA/TEXT.BIN': pattern(7000, 7),
      'README.TXT': Buffer.from('Another readme\n'),
    }, null).raw;
    const again = inScratch('second/small.bin');
    writeFile(again, fs.readFileSync(other));
    await loadImage(page, again);
    assert.deepEqual(await tableRows(page), cliListing(again));
    await assertCliPatch(page, again, [pick('/DATA/TEXT.BIN;1', text)], 'Other image');
    await assertCliPatch(page, again, [pick('/A.BIN;1', inScratch('new/TEXT.BIN')),
      pick('/DATA/TEXT.BIN;1', text)], 'Other image, two');
    assert.deepEqual(page.dialogs, []);
    await page.close();
  });
});

describe('the page\'s own checks and faults', () => {
  let many;
  before(() => {
    const files = {};
    for (let i = 0; i < 258; i++) files[`F${String(i).padStart(3, '0')}.BIN`] = pattern(10 + i, i);
    many = makeDisc('many', files, null).raw;
    writeFile(inScratch('new/F.BIN'), pattern(300, 99));
  });
  const manyPicks = (n) => Array.from({ length: n },
    (_, i) => pick(`/F${String(i).padStart(3, '0')}.BIN;1`, inScratch('new/F.BIN')));

  test('more than 256 ticked files: the command line\'s refusal; 256 give its patch', { timeout: 300000 }, async () => {
    const page = await openPage();
    await loadImage(page, many);
    assert.equal((await tableRows(page)).length, 258);
    await page.$$eval('#files tbody input[type=checkbox]', (boxes) => boxes.slice(0, 257).forEach((b) => b.click()));
    await page.click('#make');
    await page.waitForSelector('#make + #error:not([hidden])');
    const cli = cliPatch(many, manyPicks(257), 'Many', null);
    assert.equal(cli.status, 1);
    assert.equal(cli.bytes, null);
    assert.equal(await page.textContent('#error'), cli.said.split('\n').filter(Boolean).at(-1));
    assert.equal(await page.textContent('#error'), 'More than 256 replacements in one patch!');
    assert.equal(await page.evaluate(() => window.discgraft.lastReply.type), 'listed', 'the worker was asked');

    await page.uncheck('#files tr[data-path="/F256.BIN;1"] input[type=checkbox]');
    const inputs = await page.$$('#newfiles input[type=file]');
    assert.equal(inputs.length, 256);
    for (const input of inputs) await input.setInputFiles(inScratch('new/F.BIN'));
    await assertCliPatch(page, many, manyPicks(256), 'Many');
    assert.equal(await page.locator('#strip .mark').count(), 256);
    assert.equal(page.downloads.length, 1);
    await page.close();
  });

  test('while the worker works the table is disabled, and the patch is the one asked for', async () => {
    const page = await openPage();
    await loadImage(page, small.raw);
    const picks = [pick('/DATA/TEXT.BIN;1', inScratch('new/TEXT.BIN')), pick('/README.TXT;1', inScratch('new/README.TXT'))];
    for (const { path: isoPath, file } of picks) {
      await page.check(`#files tr[data-path="${isoPath}"] input[type=checkbox]`);
      await page.setInputFiles(`#newfiles input[data-path="${isoPath}"]`, file);
    }
    await page.fill('#description', 'Busy');
    const downloaded = page.waitForEvent('download', { timeout: 60000 });
    // In the click's own task, before the worker can answer: everything
    // the patch is made from is disabled, also after the table is sorted,
    // and neither a click nor a change event on a ticked box unticks it.
    const during = await page.evaluate(() => {
      const controls = () => [...document.querySelectorAll('#files tbody input, #newfiles input, #image, #make')];
      document.getElementById('make').click();
      const disabled = controls().every((c) => c.disabled);
      document.querySelector('th button[data-sort="size"]').click();
      const sortedDisabled = controls().every((c) => c.disabled);
      const box = document.querySelector('#files tr[data-path="/DATA/TEXT.BIN;1"] input');
      box.click();
      box.checked = false;  // as a script might, past the disabled box
      box.dispatchEvent(new Event('change', { bubbles: true }));
      return { disabled, sortedDisabled, ticked: box.checked, inputs: document.querySelectorAll('#newfiles input').length };
    });
    assert.deepEqual(during, { disabled: true, sortedDisabled: true, ticked: true, inputs: 2 });
    const download = await downloaded;
    await page.waitForFunction(() => window.discgraft.lastReply?.type === 'patched');
    const cli = cliPatch(small.raw, picks, 'Busy', null);
    assert.ok((await downloadedBytes(download)).equals(cli.bytes), 'the patches differ');
    assert.equal(await page.locator('#strip .mark').count(), 2);
    assert.ok(await page.$$eval('#files tbody input, #newfiles input, #image, #make', (c) => c.every((e) => !e.disabled)));
    await page.close();
  });

  test('a chosen file or image that can\'t be read any more: "Can\'t read", and the next patch works', async () => {
    const image = inScratch('unread/small.bin');
    writeFile(image, fs.readFileSync(small.raw));
    const page = await openPage();
    await loadImage(page, image);
    const gone = inScratch('gone/TEXT.BIN');
    writeFile(gone, pattern(5500, 13));
    await page.check('#files tr[data-path="/README.TXT;1"] input[type=checkbox]');
    await page.check('#files tr[data-path="/DATA/TEXT.BIN;1"] input[type=checkbox]');
    await page.setInputFiles('#newfile-1', inScratch('new/README.TXT'));
    for (const spoil of [() => fs.rmSync(gone), () => writeFile(gone, pattern(5400, 14))]) {
      writeFile(gone, pattern(5500, 13));
      await page.setInputFiles('#newfile-2', gone);
      spoil();  // removed, or there again with other bytes
      await page.click('#make');
      await page.waitForFunction(() => window.discgraft.lastReply?.type === 'patched');
      await page.waitForSelector('#newfile-2 + #error:not([hidden])');
      assert.equal(await page.textContent('#error'), 'Can\'t read file TEXT.BIN!');
      assert.equal(await page.getAttribute('#newfile-2', 'aria-invalid'), 'true');
      // Unchosen, so that choosing the same file again counts.
      assert.equal(await page.$eval('#newfile-2', (input) => input.files.length), 0);
    }
    assert.equal(page.downloads.length, 0);
    const picks = [pick('/README.TXT;1', inScratch('new/README.TXT')), pick('/DATA/TEXT.BIN;1', gone)];
    await assertCliPatch(page, image, picks, 'Read again');

    // The image too: edited after it was listed, it can't be read.
    const bytes = fs.readFileSync(image);
    bytes[100000] ^= 1;
    fs.writeFileSync(image, bytes);
    await page.click('#make');
    await page.waitForFunction(() => window.discgraft.lastReply?.type === 'patched');
    await page.waitForSelector('#image + #error:not([hidden])');
    assert.equal(await page.textContent('#error'), 'Can\'t read image small.bin!');
    assert.equal(await page.$eval('#image', (input) => input.files.length), 0);
    assert.equal(page.downloads.length, 1);
    await loadImage(page, image);  // listed again, as it is now
    await assertCliPatch(page, image, picks, 'Image read again');
    await page.close();
  });

  for (const withheld of ['discgraft.js', 'discgraft.wasm']) {
    test(`a worker that can't start (no ${withheld}): a message at #image, no waiting`, async () => {
      const page = await openPage(undefined, `withheld/${withheld}/`);
      await page.waitForFunction(() => window.discgraft.lastReply?.type === 'unavailable');
      await page.waitForSelector('#image + #error:not([hidden])');
      const message = `The page's worker can't start: ${withheld} did not load. Reload the page to try again.`;
      assert.equal(await page.textContent('#error'), message);
      await page.setInputFiles('#image', small.raw);
      await page.waitForSelector('#image + #error:not([hidden])');
      assert.equal(await page.textContent('#error'), message);
      assert.equal(await page.isDisabled('#image'), false);
      assert.equal(await page.isVisible('#progress-row'), false);
      assert.equal(await page.isVisible('#files-section'), false);
      await page.close();
    });
  }

  test('names that are no UTF-8 are listed, refused and replaced by their entry', async () => {
    const latin1 = Buffer.from('/CAF\xe9.TXT;1', 'latin1');  // as the disc has it; no UTF-8
    const nonAscii = '/N\u00efVE.TXT;1';  // UTF-8 on the disc
    const raw = makeDisc('names', {
      'CAFE.TXT': pattern(3000, 21),
      'NAIVE.TXT': pattern(100, 22),
      'PLAIN.TXT': pattern(10, 23),
    }, null, [
      [Buffer.from('CAFE.TXT;1'), Buffer.from('CAF\xe9.TXT;1', 'latin1')],
      [Buffer.from('NAIVE.TXT;1'), Buffer.from('N\u00efVE.TXT;1')],
    ]).raw;
    const page = await openPage();
    await loadImage(page, raw);
    // Each byte that is no part of UTF-8 shows as its Latin-1 character
    // (as the command line's output reads in Latin-1); UTF-8 shows as it is.
    const expected = cliListing(raw).map((r) => ({ ...r, path: Buffer.from(r.path, 'latin1').equals(Buffer.from(nonAscii)) ? nonAscii : r.path }));
    assert.deepEqual((await tableRows(page)).map((r) => r.path).sort(), ['/CAF\u00e9.TXT;1', nonAscii, '/PLAIN.TXT;1']);
    assert.deepEqual(await tableRows(page), expected);

    // A refusal names it as the table does.
    await page.check('#files tr[data-path="/CAF\u00e9.TXT;1"] input[type=checkbox]');
    await page.setInputFiles('#newfile', inScratch('new/TOO_LARGE.BIN'));
    await page.fill('#description', 'x');
    await page.click('#make');
    await page.waitForFunction(() => window.discgraft.lastReply?.type === 'patched');
    const refused = cliPatch(raw, [{ bytes: latin1, file: inScratch('new/TOO_LARGE.BIN') }], 'x', null);
    assert.equal(refused.status, 1);
    assert.equal(await page.textContent('#newfile + #error'), refused.said.split('\n').filter(Boolean).at(-1));

    const picks = [pick('/CAF\u00e9.TXT;1', inScratch('new/LOGO.TIM')), pick(nonAscii, inScratch('new/README.TXT'))];
    const { error, download } = await patchAgain(page, picks, 'Names');
    assert.equal(error, null);
    const cli = cliPatch(raw, [{ bytes: latin1, file: picks[0].file }, picks[1]], 'Names', null);
    assert.equal(cli.status, 0, cli.out);
    assert.ok((await downloadedBytes(download)).equals(cli.bytes), 'the patches differ');
    const summary = (await page.textContent('#summary')).trim();
    const cliSummary = cli.out.replace(Buffer.from(nonAscii).toString('latin1'), nonAscii);
    assert.ok(cliSummary.includes(summary), `summary:\n${summary}\nCLI:\n${cliSummary}`);
    await page.close();
  });

  test('the limits are the engine\'s: the description\'s bytes and the files of one patch', async () => {
    const help = runCli(['--help'], scratch).out;
    const page = await openPage();
    await page.waitForFunction(() => window.discgraft.limits !== null);
    const tooMany = cliPatch(many, manyPicks(257), 'x', null).said.split('\n').filter(Boolean).at(-1);
    const limits = await page.evaluate(() => window.discgraft.limits);
    assert.deepEqual({ ...limits, too_many: limits.too_many.trim() }, {
      description: Number(/description \(at most (\d+) bytes\)/.exec(help)[1]),
      replacements: Number(/More than (\d+) replacements/.exec(tooMany)[1]),
      too_many: tooMany,
    });
    assert.equal(await page.textContent('#description-count'), '0 of 50 bytes');
    await page.close();

    // Served with other limits in the engine's answer, the page follows them.
    const doctored = await openPage(undefined, 'doctored-limits/');
    await loadImage(doctored, small.raw);
    for (const isoPath of ['/README.TXT;1', '/DATA/TEXT.BIN;1', '/DATA/LOGO.TIM;1']) {
      await doctored.check(`#files tr[data-path="${isoPath}"] input[type=checkbox]`);
    }
    assert.equal(await doctored.textContent('label[for="description"]'), 'Description (at most 8 bytes)');
    await doctored.fill('#description', 'é'.repeat(4));
    assert.equal(await doctored.textContent('#description-count'), '8 of 8 bytes');
    assert.equal(await doctored.getAttribute('#description-count', 'class'), 'hint');
    await doctored.fill('#description', 'é'.repeat(4) + 'x');
    assert.equal(await doctored.textContent('#description-count'), '9 of 8 bytes');
    assert.equal(await doctored.getAttribute('#description-count', 'class'), 'hint over');
    await doctored.click('#make');
    await doctored.waitForSelector('#make + #error:not([hidden])');
    assert.equal(await doctored.textContent('#error'), 'More than 2 replacements in one patch!');
    await doctored.close();
  });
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

describe('checking and applying a patch', () => {
  // The image, the patches and the command line's results in one folder,
  // named as the page shows them.
  const here = inScratch('apply');
  const inHere = (name) => path.join(here, name);
  const IMAGE = 'apply.bin';
  const cliIn = (args) => runCli(args, here);

  // A PPF 1.0 patch: "PPF10", method 0, the description, then records of a
  // 4-byte offset, a 1-byte length and the data.
  function ppf1(description, records) {
    const header = Buffer.alloc(56);
    header.write('PPF10', 0, 'latin1');
    header.write(description, 6, 'latin1');
    const body = records.map(([offset, data]) => {
      const head = Buffer.alloc(5);
      head.writeUInt32LE(offset, 0);
      head[4] = data.length;
      return Buffer.concat([head, data]);
    });
    return Buffer.concat([header, ...body]);
  }

  before(() => {
    fs.mkdirSync(here, { recursive: true });
    const { raw } = makeDisc('apply', {
      'README.TXT': Buffer.from('Original readme\n'),
      'DATA/TEXT.BIN': pattern(5000, 1),
      'PAD/ZPAD.BIN': pattern(200 * SECTOR, 6),  // keeps the files clear of the last 150 sectors
    }, null);
    fs.copyFileSync(raw, inHere(IMAGE));
    writeFile(inHere('TEXT.BIN'), pattern(5500, 9));
    writeFile(inHere('README.TXT'), Buffer.from('Not a patch\n'));
    const made = cliIn(['-i', IMAGE, '-d', 'Clean', '--no-diz', '-r', '/DATA/TEXT.BIN=TEXT.BIN', 'clean.ppf']);
    assert.equal(made.status, 0, made.said);
    // Out of order, overlapping, and across a sector end, in TEXT.BIN's
    // first sector: a whole copy with the later record deciding.
    const lba = cliListing(inHere(IMAGE)).find((r) => r.path === '/DATA/TEXT.BIN;1').lba;
    const data = lba * 2352 + 24;
    fs.writeFileSync(inHere('hand.ppf'), ppf1('<b>by hand</b> & co', [
      [data, Buffer.from('AAAAAAAA')],
      [data + 2048 + 280 - 4, Buffer.from('CCCCCCCC')],
      [data + 4, Buffer.from('BBBBBBBB')],
    ]));
    const blind = spawnSync('setsid', ['-w', CLI, 'TEXT.BIN', 'blind.ppf'], { cwd: here, input: 'No image\n800\n' });
    assert.equal(blind.status, 0, String(blind.stdout) + blind.stderr);
  });

  async function openCheckTab() {
    const page = await openPage();
    page.offersPicker = await page.evaluate(() => typeof window.showSaveFilePicker === 'function');
    await page.click('#tab-check');
    assert.equal(await page.isVisible('#check-panel'), true);
    assert.equal(await page.isVisible('#make-panel'), false);
    return page;
  }

  async function check(page, patch) {
    await page.setInputFiles('#check-image', inHere(IMAGE));
    await page.setInputFiles('#check-patch', inHere(patch));
    await page.click('#check');
    await page.waitForFunction(() => window.discgraft.checkReply?.type === 'checked');
  }

  // Saves through a stand-in for the browser's file picker that hands out
  // a file of the origin's private file system, and reads that file back.
  async function saveIntoPickedFile(page) {
    await page.evaluate(() => {
      window.picked = [];
      window.showSaveFilePicker = async ({ suggestedName }) => {
        window.picked.push(suggestedName);
        const dir = await navigator.storage.getDirectory();
        return dir.getFileHandle(suggestedName, { create: true });
      };
    });
    await page.click('#apply');
    await page.waitForFunction(() => window.discgraft.checkReply?.type === 'applied', null, { timeout: 120000 });
    const [name, base64] = await page.evaluate(async () => {
      const handle = await (await navigator.storage.getDirectory()).getFileHandle(window.picked[0]);
      const bytes = new Uint8Array(await (await handle.getFile()).arrayBuffer());
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return [handle.name, btoa(text)];
    });
    return { name, bytes: Buffer.from(base64, 'base64') };
  }

  async function saveAsDownload(page) {
    await page.evaluate(() => { window.showSaveFilePicker = undefined; });
    const downloaded = page.waitForEvent('download', { timeout: 120000 });
    await page.click('#apply');
    await page.waitForFunction(() => window.discgraft.checkReply?.type === 'applied', null, { timeout: 120000 });
    const download = await downloaded;
    return { name: download.suggestedFilename(), bytes: await downloadedBytes(download) };
  }

  const cases = [
    { name: 'a patch made with -i', patch: 'clean.ppf', status: 0 },
    { name: 'a PPF 1.0 patch by hand, out of order and across a sector end', patch: 'hand.ppf', status: 1 },
    { name: 'a patch made without the image', patch: 'blind.ppf', status: 1, refused: true },
  ];
  for (const c of cases) {
    test(`${c.name}: the report of --check, and the image of --apply -O or its refusal`, async (t) => {
      const cli = cliIn(['--check', c.patch, '-i', IMAGE]);
      assert.equal(cli.status, c.status, cli.said);
      const page = await openCheckTab();
      await check(page, c.patch);
      // The command line's output is its banner, then the report.
      const banner = /^\ndiscgraft v\.[^\n]*\n\n/.exec(cli.out)[0];
      assert.equal(banner + await page.textContent('#check-report'), cli.out);
      assert.equal(await page.locator('#check-report *').count(), 0, 'the report holds markup');

      const out = 'out-' + c.patch.replace('.ppf', '.bin');
      const applied = cliIn(['--apply', c.patch, IMAGE, '-O', out]);
      if (c.refused) {
        assert.equal(applied.status, 1);
        await page.evaluate(() => { window.picked = []; window.showSaveFilePicker = async () => window.picked.push(1); });
        await page.click('#apply');
        assert.equal((await page.textContent('#check-error')).trim(), applied.err.trim());
        assert.equal(await page.evaluate(() => document.getElementById('apply').nextElementSibling.id), 'check-error');
        assert.deepEqual(await page.evaluate(() => window.picked), [], 'a file was picked for a refused patch');
      } else {
        assert.equal(applied.status, 0, applied.said);
        const expected = fs.readFileSync(inHere(out));
        const download = await saveAsDownload(page);
        assert.equal(download.name, 'apply (patched).bin');
        assert.ok(download.bytes.equals(expected), 'the downloaded image differs from --apply -O');
        assert.match(await page.textContent('#check-status'), /^Applied PPF \d\.0 patch .* to apply\.bin: /);
        const picked = await saveIntoPickedFile(page);
        assert.equal(picked.name, 'apply (patched).bin');
        assert.ok(picked.bytes.equals(expected), 'the image written into the picked file differs from --apply -O');
      }
      assert.equal(page.downloads.length, c.refused ? 0 : 1);
      t.diagnostic('this Chromium offers showSaveFilePicker: ' + page.offersPicker);
      await page.close();
    });
  }

  test('a file that is no patch: the command line\'s refusal beside the patch, and no report', async () => {
    const cli = cliIn(['--check', 'README.TXT', '-i', IMAGE]);
    assert.equal(cli.status, 1);
    const page = await openCheckTab();
    await check(page, 'README.TXT');
    assert.equal((await page.textContent('#check-error')).trim(), cli.err.trim());
    assert.equal(await page.getAttribute('#check-patch', 'aria-invalid'), 'true');
    assert.equal(await page.isVisible('#check-report'), false);
    await page.close();
  });
});
