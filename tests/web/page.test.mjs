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
import { CLI, PAGE_DIR, RAW_IMAGE, ROOT, TYPES, chromiumPath, pattern, writeFile } from './harness.mjs';

const SCREENSHOT = process.env.DISCGRAFT_SCREENSHOT || path.join(ROOT, 'build-web/page-screenshot.png');

const SECTOR = 2048;

// ---- Fixtures ----

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'discgraft-page-'));
const inScratch = (...parts) => path.join(scratch, ...parts);

// A genisoimage disc of these files, wrapped into raw sectors; form2Path
// names a file whose sectors become Form 2, renames (bytes to bytes of the
// same length) edit the names in the ISO's directory records first,
// isoArgs go to genisoimage (-J: a Joliet tree too), and firstLba places
// the image on the disc, as a data track cut from a later session.
function makeDisc(name, files, form2Path, renames = [], isoArgs = [], firstLba = 0) {
  const tree = inScratch(name + '-tree');
  for (const [file, bytes] of Object.entries(files)) writeFile(path.join(tree, file), bytes);
  const iso = inScratch(name + '.iso');
  const later = firstLba === 0 ? [] : ['-C', '0,' + firstLba];
  execFileSync('genisoimage', ['-quiet', '-V', 'GRAFT', ...later, ...isoArgs, '-o', iso, tree], { stdio: 'ignore' });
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
  execFileSync(RAW_IMAGE, firstLba === 0 ? [iso, raw] : [iso, raw, '0', '0', String(firstLba)]);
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
    room: Number(l.slice(43, 50)),
    form: l.slice(52, 60).trim(),
    path: l.slice(62).replace(/  \(\d+ bytes in 2336-byte sectors\)$/, ''),
  }));
}

// The command line's options for files that grow, as the page sets them.
function growthArgs(growth) {
  if (!growth) return [];
  return [...(growth.move ? ['--move'] : []), ...(growth.room ?? []).flatMap((p) => ['--room', p]),
    ...(growth.scan ?? []).flatMap((p) => ['--scan', p]), ...(growth.relink ? ['--relink'] : [])];
}

// The CLI's patch for the same inputs, made in a folder that holds
// file_id.diz exactly when the page is given one: pasted text as UTF-8
// with the line ends a text area keeps (LF), a chosen file as it is.
function cliPatch(raw, picks, description, diz, growth = null) {
  const dir = fs.mkdtempSync(inScratch('cli-'));
  if (diz !== null) fs.writeFileSync(path.join(dir, 'file_id.diz'), diz.file ?? Buffer.from(diz.paste));
  const args = ['-i', raw, '-d', description, ...growthArgs(growth)];
  for (const { path: isoPath, bytes, file } of picks) {
    args.push('-r', bytes ? Buffer.concat([bytes, Buffer.from('=' + file)]) : isoPath + '=' + file);
  }
  args.push(path.join(dir, 'out.ppf'));
  const run = runCli(args, dir);
  const made = fs.existsSync(path.join(dir, 'out.ppf'));
  return { ...run, bytes: made ? fs.readFileSync(path.join(dir, 'out.ppf')) : null };
}

// ---- The page on a local static server ----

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
// (404), under /doctored-limits/ with DOCTORED_LIMITS, and the bare reading
// worker of the bench at /bench/read_floor.js.
function servePage() {
  const server = http.createServer((request, response) => {
    let name = new URL(request.url, 'http://127.0.0.1').pathname;
    const withheld = /^\/withheld\/([^/]+)(\/.*)$/.exec(name);
    if (withheld) name = withheld[2];
    const doctored = name.startsWith('/doctored-limits/');
    if (doctored) name = name.slice('/doctored-limits'.length);
    const floor = name === '/bench/read_floor.js';
    const dir = floor ? path.join(ROOT, 'tests/web') : PAGE_DIR;
    if (floor) name = '/read_floor.js';
    const file = path.join(dir, path.normalize(name.replace(/^\/$/, '/index.html')));
    if (!file.startsWith(dir + path.sep) || !fs.existsSync(file) || path.basename(file) === withheld?.[1]) {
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

let server;
let browser;
let pageUrl;
let small;
let grow;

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
  writeFile(inScratch('new/INTRO.XA'), xaSectors(3));
  grow = makeGrowthDisc();
  writeFile(inScratch('new/TEXT_GROWN.BIN'), pattern(9000, 31));
  writeFile(inScratch('new/Z_GROWN.BIN'), pattern(12000, 32));
});

// count sectors of 2336 bytes: XA audio subheaders (both copies), then data.
function xaSectors(count) {
  const sectors = [];
  for (let k = 0; k < count; k++) {
    const subheader = Buffer.from([1, k % 4, 0x64, 0x01]);
    sectors.push(subheader, subheader, pattern(2336 - 8, 11 + k));
  }
  return Buffer.concat(sectors);
}

const le32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32LE(n); return b; };

// A disc for files that grow: /DATA/TEXT.BIN last, with free sectors after
// it; /Z.BIN of 5 sectors, then /DATA/TABLE.BIN; a padding file
// /DUMMY.BIN of 20 sectors first. The boot executable that SYSTEM.CNF names
// holds Z.BIN's LBA and size at 0x100, and TABLE.BIN its LBA alone at 0x40.
// The files keep their places when their bytes change, so the first disc
// gives the LBA that the second one's files hold.
function makeGrowthDisc() {
  const files = (zLba) => {
    const exe = Buffer.alloc(3 * SECTOR, 'x');
    const table = Buffer.alloc(3000, 't');
    le32(zLba).copy(exe, 0x100);
    le32(10000).copy(exe, 0x104);
    le32(zLba).copy(table, 0x40);
    return {
      'SYSTEM.CNF': Buffer.from('BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\n'),
      'SLUS_000.01': exe,
      'DUMMY.BIN': Buffer.alloc(20 * SECTOR),
      'Z.BIN': pattern(10000, 30),
      'DATA/TABLE.BIN': table,
      'DATA/TEXT.BIN': pattern(5000, 1),
    };
  };
  const zLba = (raw) => cliListing(raw).find((r) => r.path === '/Z.BIN;1').lba;
  const first = makeDisc('grow-layout', files(0), null).raw;
  const disc = makeDisc('grow', files(zLba(first)), null);
  assert.deepEqual(cliListing(disc.raw), cliListing(first));
  return { ...disc, listing: cliListing(disc.raw) };
}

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

// Chooses the image and waits for its listing, or its refusal.
async function loadImage(page, raw) {
  await page.setInputFiles('#image', raw);
  await page.waitForFunction(() => ['listed', 'failed'].includes(window.discgraft.lastReply?.type));
}

async function tableRows(page) {
  return page.$$eval('#files tbody tr', (rows) => rows.map((tr) => {
    const cells = [...tr.cells].map((c) => c.textContent);
    return { path: tr.dataset.path, lba: Number(cells[2]), offset: cells[3], size: Number(cells[4]),
      sectors: Number(cells[5]), room: Number(cells[6]), form: cells[7] };
  }));
}

// The page's controls of files that grow, set as the command line's options.
async function setGrowth(page, growth) {
  await page.setChecked('#move', Boolean(growth?.move));
  await page.setChecked('#relink', Boolean(growth?.relink));
  await page.fill('#room', (growth?.room ?? []).join('\n'));
  await page.fill('#scan', (growth?.scan ?? []).join('\n'));
}

// Ticks the files, gives each its new file, the texts and the options of
// files that grow, then clicks "Make patch" and waits for the page's answer.
async function makePatch(page, picks, description, diz, growth = null) {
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
  await setGrowth(page, growth);
  const downloaded = page.waitForEvent('download', { timeout: 120000 }).catch(() => null);
  await page.click('#make');
  await page.waitForFunction(() => ['patched', 'failed'].includes(window.discgraft.lastReply?.type), null, { timeout: 600000 });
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
    {
      name: 'a Form 2 file from fewer 2336-byte sectors',
      image: () => small.form2, picks: [['/MOVIE/INTRO.STR;1', 'new/INTRO.XA']], description: 'XA', diz: null,
      label: '(4 sectors: 9344 bytes in 2336-byte sectors, or raw 2352-byte ones)',
    },
  ];
  for (const c of cases) {
    test(`of ${c.name} is byte for byte the command line's`, async () => {
      const picks = c.picks.map(([isoPath, file]) => ({ path: isoPath, file: inScratch(file) }));
      const image = c.image ? c.image() : small.raw;
      const page = await openPage();
      await loadImage(page, image);
      const download = await (await makePatch(page, picks, c.description, c.diz)).downloaded;
      assert.ok(download, 'the page downloaded nothing');
      assert.equal(download.suggestedFilename(), path.basename(image, '.bin') + '.ppf');
      const cli = cliPatch(image, picks, c.description, c.diz);
      assert.equal(cli.status, 0, cli.out);
      assert.ok((await downloadedBytes(download)).equals(cli.bytes), 'the patches differ');

      const summary = await page.textContent('#summary');
      assert.ok(cli.out.includes(summary.trim()), `summary:\n${summary}\nCLI:\n${cli.out}`);
      assert.equal(await page.locator('#strip .mark').count(), picks.length);
      if (c.label) assert.ok((await page.textContent('label[for="newfile"]')).endsWith(c.label));
      if (picks.length > 1) await page.screenshot({ path: SCREENSHOT, fullPage: true });
      await page.close();
    });
  }
});

// ---- The layout, from the boxes of the page's elements ----

// Runs in the page: each shown control, column head, label and block of
// text that can't be seen whole at this width, and why. One outside any
// scrolling box must lie within the screen; one inside a scrolling box
// (the table's) must come into view whole when scrolled to, and the box
// itself must lie within the screen.
function cutElements() {
  const width = window.innerWidth;
  const name = (el) => (el.id ? '#' + el.id : el.tagName.toLowerCase()) + ' "' + el.textContent.trim().slice(0, 40) + '"';
  const within = (box, left, right) => box.left >= left - 0.5 && box.right <= right + 0.5;
  const scrollerOf = (el) => {
    for (let p = el.parentElement; p; p = p.parentElement) {
      if (['auto', 'scroll'].includes(getComputedStyle(p).overflowX)) return p;
    }
    return null;
  };
  const cut = [];
  const shown = 'input, button, textarea, progress, label, caption, th, h1, h2, h3, p, li, pre, #strip';
  for (const el of document.querySelectorAll(shown)) {
    if (el.getClientRects().length === 0) continue;
    const scroller = scrollerOf(el);
    if (!scroller) {
      const box = el.getBoundingClientRect();
      if (!within(box, 0, width)) cut.push(`${name(el)} spans ${box.left}–${box.right} px`);
      continue;
    }
    el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    const frame = scroller.getBoundingClientRect();
    const left = frame.left + scroller.clientLeft;
    const box = el.getBoundingClientRect();
    if (!within(frame, 0, width)) cut.push(`${name(scroller)}, a scrolling box, spans ${frame.left}–${frame.right} px`);
    if (!within(box, left, left + scroller.clientWidth)) cut.push(`${name(el)} can't be scrolled into view whole`);
  }
  return cut;
}

// Runs in the page: the words of the element's text (the summary's by
// default, the whole page's for null) that are split over two lines, across
// the element's own spans; hyphened: only those with a hyphen or a dash.
function splitWords({ id = 'summary', hyphened = false } = {}) {
  const root = id === null ? document.body : document.getElementById(id);
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const nodes = [];
  let text = '';
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    nodes.push({ node, at: text.length });
    text += node.data;
  }
  const place = (i) => {
    const { node, at } = nodes.findLast((n) => n.at <= i);
    return [node, i - at];
  };
  const split = [];
  for (const word of text.matchAll(hyphened ? /\S*[-–]\S*/g : /\S+/g)) {
    const range = document.createRange();
    range.setStart(...place(word.index));
    range.setEnd(...place(word.index + word[0].length - 1));
    range.setEnd(range.endContainer, range.endOffset + 1);
    // Pieces of one line overlap in height (though their fonts may differ).
    const boxes = [...range.getClientRects()].filter((r) => r.width > 0);
    if (boxes.some((a) => boxes.some((b) => b.top >= a.bottom - 1))) split.push(word[0]);
  }
  return split;
}

// Runs in the page: what is wider than the screen or lies past its edges,
// but for what the table's own scrolling box holds.
function wideElements() {
  const wide = [];
  const width = window.innerWidth;
  if (document.documentElement.scrollWidth > width) wide.push(`the page is ${document.documentElement.scrollWidth} px wide`);
  for (const el of document.body.querySelectorAll('*')) {
    if (el.closest('.table-wrap > *') || el.getClientRects().length === 0) continue;
    const box = el.getBoundingClientRect();
    if (box.width === 0 && box.height === 0) continue;
    if (box.left < -0.5 || box.right > width + 0.5) {
      wide.push(`${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''}.${el.className} "${el.textContent.trim().slice(0, 30)}" spans ${box.left}–${box.right} px`);
    }
  }
  return wide;
}

// Runs in the page: the table scrolled to its right end, whether a row's
// Replace and Path cells are still in its box and on top there, and its
// last cell in view.
function stickyColumns() {
  const wrap = document.querySelector('.table-wrap');
  window.scrollTo(0, wrap.getBoundingClientRect().top + window.scrollY - 10);
  wrap.scrollLeft = wrap.scrollWidth;
  const frame = wrap.getBoundingClientRect();
  const row = document.querySelector('#files tbody tr:not([hidden])');
  const shown = (cell) => {
    const box = cell.getBoundingClientRect();
    const inside = box.left >= frame.left - 0.5 && box.right <= frame.right + 0.5;
    const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return inside && cell.contains(top);
  };
  return { scrolled: wrap.scrollLeft > 0, replace: shown(row.cells[0]), path: shown(row.cells[1]), last: shown(row.cells[row.cells.length - 1]) };
}

// The command line's count of sectors rewritten for each file, by path.
function rewrittenCounts(out) {
  return Object.fromEntries([...out.matchAll(/^(\S+): .*, (\d+ sectors?) rewritten$/gm)].map((m) => [m[1], m[2]]));
}

describe('the layout', () => {
  const LATER_LBA = 3000;  // the first LBA of the image cut from a later session
  let strip;
  before(() => {
    // Files of one sector on a disc of about 4200: a hairline but for the
    // marks' least width. The Joliet disc names each file in two trees.
    const files = { 'A.DAT': Buffer.alloc(4096 * SECTOR), 'README.TXT': Buffer.from('Original readme\n'), 'DATA/TEXT.BIN': pattern(5000, 1) };
    strip = {
      plain: makeDisc('strip', files, null).raw,
      joliet: makeDisc('joliet', files, null, [], ['-J']).raw,
      later: makeDisc('later', files, null, [], [], LATER_LBA).raw,
    };
    writeFile(inScratch('new/TEXT_SAME_SIZE.BIN'), pattern(5000, 8));
  });

  const widths = [{ width: 320, height: 640 }, { width: 1280, height: 800 }];
  for (const viewport of widths) {
    test(`at ${viewport.width} px wide nothing is cut or wider than the screen but the table's own box, tabs in one row, option names, numbers and ranges whole, the result in view and focused`, async () => {
      const page = await openPage(viewport);
      const tabs = await page.$$eval('[role="tab"]', (t) => t.map((tab) => Math.round(tab.getBoundingClientRect().top)));
      assert.equal(new Set(tabs).size, 1, 'the tabs are on ' + tabs.join(', ') + ' px');
      await loadImage(page, grow.raw);
      const picks = [{ path: '/Z.BIN;1', file: inScratch('new/Z_GROWN.BIN') }];
      const growth = { move: true, relink: true, room: ['/DUMMY.BIN'], scan: ['/DATA/TABLE.BIN'] };
      assert.ok(await (await makePatch(page, picks, 'Narrow', { paste: 'A narrow screen\n' }, growth)).downloaded);
      assert.ok(await page.isVisible('#download-again'));
      // What was made is in view and has the focus.
      const made = await page.evaluate(() => {
        const box = document.getElementById('made').getBoundingClientRect();
        return { focused: document.activeElement.id, inView: box.top >= 0 && box.bottom <= window.innerHeight };
      });
      assert.deepEqual(made, { focused: 'made', inView: true });
      await page.screenshot({ path: SCREENSHOT.replace(/\.png$/, `-${viewport.width}.png`), fullPage: true });

      assert.deepEqual(await page.evaluate(wideElements), []);
      assert.deepEqual(await page.evaluate(cutElements), []);
      const unbroken = await page.$$eval('code', (codes) => codes.filter((c) => c.getClientRects().length !== 1).map((c) => c.textContent));
      assert.deepEqual(unbroken, [], 'option names broken over lines');
      const summary = await page.textContent('#summary');
      assert.ok(summary.includes('32-bit LBA'), summary);
      assert.deepEqual(await page.evaluate(splitWords), []);
      assert.match(await page.textContent('#strip-key'), /LBA \d+–\d+/);
      assert.deepEqual(await page.evaluate(splitWords, { id: 'strip-key' }), []);
      assert.deepEqual(await page.evaluate(splitWords, { id: null, hyphened: true }), []);
      // Scrolled sideways, the table keeps Replace and Path in view.
      if (await page.$eval('.table-wrap', (w) => w.scrollWidth > w.clientWidth)) {
        assert.deepEqual(await page.evaluate(stickyColumns), { scrolled: true, replace: true, path: true, last: true });
      } else {
        assert.ok(viewport.width > 320, 'at 320 px the table fits its box');
      }
      await page.close();
    });
  }

  test('the result follows "Make patch", and "Download again" gives the same patch', async () => {
    const page = await openPage();
    await loadImage(page, small.raw);
    const picks = [{ path: '/README.TXT;1', file: inScratch('new/README.TXT') }];
    const first = await (await makePatch(page, picks, 'Again', null)).downloaded;
    const cli = cliPatch(small.raw, picks, 'Again', null);
    assert.equal(cli.status, 0, cli.out);
    assert.ok((await downloadedBytes(first)).equals(cli.bytes), 'the patches differ');
    const boxes = await page.evaluate(() => {
      const box = (id) => document.getElementById(id).getBoundingClientRect();
      return { make: box('make'), result: box('result'), again: box('download-again') };
    });
    const gap = boxes.result.top - boxes.make.bottom;
    assert.ok(gap >= 0 && gap < 24, `the result is ${gap} px below the button`);
    assert.ok(boxes.again.left < boxes.make.right && boxes.again.top >= boxes.result.top, 'Download again is not with it');
    assert.equal(await page.textContent('#made'), `Made small.ppf (${cli.bytes.length} bytes).`);

    for (let i = 0; i < 2; i++) {
      const again = page.waitForEvent('download');
      await page.click('#download-again');
      const download = await again;
      assert.equal(download.suggestedFilename(), 'small.ppf');
      assert.ok((await downloadedBytes(download)).equals(cli.bytes), 'downloaded again, the patch differs');
    }

    // A patch refused next leaves no earlier result beside the refusal.
    await page.setInputFiles('#newfile', inScratch('new/TOO_LARGE.BIN'));
    await page.click('#make');
    await page.waitForFunction(() => window.discgraft.lastReply?.type === 'failed');
    await page.waitForSelector('#newfile + #error:not([hidden])');
    assert.equal(await page.isVisible('#result'), false);
    assert.equal(await page.isVisible('#strip'), false);
    assert.equal(page.downloads.length, 3);
    await page.close();
  });

  const cases = [
    {
      name: 'a file that grew and one of the same size',
      disc: 'plain',
      picks: [['/README.TXT;1', 'new/README.TXT', ', including its directory sector'],
        ['/DATA/TEXT.BIN;1', 'new/TEXT_SAME_SIZE.BIN', '']],
    },
    {
      name: 'a file that grew, named in a Joliet tree too',
      disc: 'joliet',
      picks: [['/DATA/TEXT.BIN;1', 'new/TEXT.BIN', ', including its 2 directory sectors']],
    },
    {
      name: 'a file that grew on an image whose first sector is LBA 3000',
      disc: 'later', first: LATER_LBA,
      picks: [['/DATA/TEXT.BIN;1', 'new/TEXT.BIN', ', including its directory sector']],
    },
  ];
  for (const c of cases) {
    test(`the strip of ${c.name}: marks of 4 px or more, a legend, a key that says what it counts`, async () => {
      const raw = strip[c.disc];
      const picks = c.picks.map(([isoPath, file]) => ({ path: isoPath, file: inScratch(file) }));
      const page = await openPage();
      await loadImage(page, raw);
      const download = await (await makePatch(page, picks, 'Strip', null)).downloaded;
      const cli = cliPatch(raw, picks, 'Strip', null);
      assert.ok((await downloadedBytes(download)).equals(cli.bytes), 'the patches differ');

      const drawn = await page.evaluate(() => {
        const strip = document.getElementById('strip').getBoundingClientRect();
        const marks = [...document.querySelectorAll('#strip .mark')].map((m) => m.getBoundingClientRect());
        const mark = getComputedStyle(document.querySelector('#strip .mark')).backgroundColor;
        const swatches = [...document.querySelectorAll('#strip-legend .swatch')].map((s) => getComputedStyle(s).backgroundColor);
        return { strip, marks, mark, swatches };
      });
      assert.equal(drawn.marks.length, picks.length);
      for (const m of drawn.marks) {
        assert.ok(m.width >= 4 - 0.01, `a mark is ${m.width} px wide`);
        assert.ok(m.left >= drawn.strip.left && m.right <= drawn.strip.right, 'a mark is off the strip');
      }
      assert.ok(drawn.swatches.includes(drawn.mark), 'the legend shows no swatch of the marks');
      // Each mark carries the number of its line in the key, right under it.
      const numbers = await page.$$eval('#strip .mark', (marks) => marks.map((m) => {
        const [mark, number] = [m.getBoundingClientRect(), m.querySelector('.mark-number').getBoundingClientRect()];
        const under = number.top >= mark.bottom - 0.5 && number.left <= mark.right + 0.5 && number.right >= mark.left - 0.5;
        return { text: m.textContent, under };
      }));
      assert.deepEqual(numbers, picks.map((_, i) => ({ text: String(i + 1), under: true })));
      const markers = await page.$eval('#strip-key', (key) => [key.tagName, getComputedStyle(key).listStyleType]);
      assert.deepEqual(markers, ['OL', 'decimal']);
      assert.ok(await page.isVisible('#strip-legend'));
      const first = c.first ?? 0;
      const lastLba = first + fs.statSync(raw).size / 2352 - 1;
      assert.ok((await page.textContent('#strip-legend')).includes(`LBA ${first} at the left to LBA ${lastLba} at the right`));

      // The key's LBAs are the disc's, as the listing and the summary give them.
      const counts = rewrittenCounts(cli.out);
      const listing = cliListing(raw);
      const key = await page.$$eval('#strip-key li', (items) => items.map((li) => li.textContent));
      assert.equal(key.length, picks.length);
      c.picks.forEach(([isoPath, , including], i) => {
        const lba = listing.find((r) => r.path === isoPath).lba;
        assert.ok(key[i].startsWith(`${isoPath}: LBA ${lba}`), `${key[i]}, listed at LBA ${lba}`);
        assert.ok(key[i].endsWith(`, ${counts[isoPath]} rewritten${including}`), `${key[i]}\nCLI:\n${cli.out}`);
      });
      await page.close();
    });
  }
});

describe('files that grow', () => {
  const lba = (isoPath) => grow.listing.find((r) => r.path === isoPath).lba;
  const cases = [
    {
      name: 'a file grown in place into the free sectors after it',
      pick: ['/DATA/TEXT.BIN;1', 'new/TEXT_GROWN.BIN'], growth: null,
      lines: () => [`/DATA/TEXT.BIN;1: LBA ${lba('/DATA/TEXT.BIN;1')}, 5000 -> 9000 bytes,`],
    },
    {
      name: 'a file moved into a padding file, with its references scanned for and relinked',
      pick: ['/Z.BIN;1', 'new/Z_GROWN.BIN'],
      growth: { move: true, relink: true, room: ['/DUMMY.BIN'], scan: ['/DATA/TABLE.BIN'] },
      lines: () => [
        `/Z.BIN;1: moved from LBA ${lba('/Z.BIN;1')} to LBA ${lba('/DUMMY.BIN;1')}, 10000 -> 12000 bytes,`,
        `References to its old LBA ${lba('/Z.BIN;1')}:`,
        '  /SLUS_000.01;1 at 0x100: 32-bit LBA, size in bytes (32-bit) at 0x104: rewritten',
        '  /DATA/TABLE.BIN;1 at 0x40: 32-bit LBA, no size beside it: reported only',
      ],
    },
    {
      name: 'a file moved to the free sectors after the last one, its reference reported only',
      pick: ['/Z.BIN;1', 'new/Z_GROWN.BIN'], growth: { move: true },
      lines: () => [
        `/Z.BIN;1: moved from LBA ${lba('/Z.BIN;1')} to LBA ${lba('/DATA/TEXT.BIN;1') + 3}, 10000 -> 12000 bytes,`,
        `References to its old LBA ${lba('/Z.BIN;1')}:`,
        '  /SLUS_000.01;1 at 0x100: 32-bit LBA, size in bytes (32-bit) at 0x104: reported only',
      ],
    },
  ];
  for (const c of cases) {
    test(`${c.name}: the command line's patch and summary`, async () => {
      const page = await openPage();
      await loadImage(page, grow.raw);
      assert.deepEqual(await tableRows(page), grow.listing);
      const picks = [{ path: c.pick[0], file: inScratch(c.pick[1]) }];
      const download = await (await makePatch(page, picks, 'Grown', null, c.growth)).downloaded;
      assert.ok(download, 'the page downloaded nothing: ' + await page.textContent('#error'));
      const cli = cliPatch(grow.raw, picks, 'Grown', null, c.growth);
      assert.equal(cli.status, 0, cli.err);
      assert.ok((await downloadedBytes(download)).equals(cli.bytes), 'the patches differ');
      const summary = (await page.textContent('#summary')).trim();
      assert.ok(cli.out.includes(summary), `summary:\n${summary}\nCLI:\n${cli.out}`);
      const lines = summary.split('\n');
      for (const line of c.lines()) assert.ok(lines.some((l) => l.startsWith(line)), `no "${line}" in\n${summary}`);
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
      name: 'a Form 2 file given bytes of no whole number of its sectors',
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
    {
      name: 'a file that needs more sectors than its room in place, without --move',
      image: () => grow.raw, pick: ['/Z.BIN;1', 'new/Z_GROWN.BIN'], control: '#newfile', says: '--move puts it',
    },
    {
      name: 'a padding file for --room that the disc lacks',
      image: () => grow.raw, pick: ['/Z.BIN;1', 'new/Z_GROWN.BIN'], control: '#room',
      growth: { move: true, room: ['/NOPE.BIN'] },
    },
    {
      name: 'a file for --scan that the disc lacks',
      image: () => grow.raw, pick: ['/Z.BIN;1', 'new/Z_GROWN.BIN'], control: '#scan',
      growth: { move: true, scan: ['/DATA/NOPE.BIN'] },
    },
    {
      name: '--relink without --move',
      image: () => grow.raw, pick: ['/DATA/TEXT.BIN;1', 'new/TEXT_GROWN.BIN'], control: '#relink',
      beside: '.check:has(#relink)', growth: { relink: true },
    },
  ];
  for (const c of cases) {
    test(`${c.name}: the command line's message beside the control, and no download`, async () => {
      const page = await openPage();
      const description = c.description ?? 'x';
      let cli;
      if (c.pick) {
        await loadImage(page, c.image());
        const picks = [{ path: c.pick[0], file: inScratch(c.pick[1]) }];
        await makePatch(page, picks, description, c.diz ?? null, c.growth);
        cli = cliPatch(c.image(), picks, description, c.diz ?? null, c.growth);
      } else {
        await loadImage(page, c.image());
        cli = runCli(['-i', path.basename(c.image()), '-l'], scratch);
      }
      assert.equal(cli.status, 1);
      await page.waitForSelector(`${c.beside ?? c.control} + #error:not([hidden])`);
      // A run with options gives its refusal on standard error alone.
      const message = cli.err.split('\n').filter(Boolean).at(-1);
      assert.ok(message && !cli.out.includes(message), `stdout:\n${cli.out}\nstderr:\n${cli.err}`);
      if (c.says) assert.ok(message.includes(c.says), message);
      assert.equal(await page.textContent('#error'), message);
      assert.equal(await page.getAttribute(c.control, 'aria-invalid'), 'true');
      assert.equal(await page.evaluate(() => window.discgraft.lastReply.type), 'failed');
      assert.equal(page.downloads.length, 0);
      assert.deepEqual(page.dialogs, []);
      await page.close();
    });
  }
});

// ---- The dump as users have it, and a folder of changed files ----

// Files for the page to drop, as a DataTransfer of them made in the page.
async function dropFiles(page, files) {
  const list = files.map((file) => ({ name: path.basename(file), base64: fs.readFileSync(file).toString('base64') }));
  const dataTransfer = await page.evaluateHandle((dropped) => {
    const transfer = new DataTransfer();
    for (const { name, base64 } of dropped) {
      transfer.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name));
    }
    return transfer;
  }, list);
  await page.dispatchEvent('main', 'drop', { dataTransfer });
}

describe('a cue sheet with its track files', () => {
  const SHEET = 'FILE "game (track 1).bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n' +
    'FILE "Game (Track 2).bin" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n';
  let dump;

  before(() => {
    // The FILE names the data track in another case than the file has, as
    // the command line finds it.
    dump = { sheet: inScratch('dump/Game.cue'), data: inScratch('dump/Game (Track 1).bin'),
      audio: inScratch('dump/Game (Track 2).bin') };
    writeFile(dump.sheet, Buffer.from(SHEET));
    fs.copyFileSync(small.raw, dump.data);
    writeFile(dump.audio, pattern(10 * 2352, 8));
  });

  test('chosen or dropped, lists its data track, names the patch after the sheet and gives the command line\'s patch', async () => {
    const picks = [pick('/DATA/TEXT.BIN;1', inScratch('new/TEXT.BIN'))];
    // The command line's patch beside the sheet, in a copy of the dump.
    const copy = fs.mkdtempSync(inScratch('cli-dump-'));
    for (const file of Object.values(dump)) fs.copyFileSync(file, path.join(copy, path.basename(file)));
    const cli = runCli(['-i', 'Game.cue', '-d', 'Cue', '-r', picks[0].path + '=' + picks[0].file], copy);
    assert.equal(cli.status, 0, cli.err);
    const cliBytes = fs.readFileSync(path.join(copy, 'Game.ppf'));
    const cliList = runCli(['-i', dump.sheet, '-l'], scratch).out;
    assert.ok(cliList.includes('Image: ' + inScratch('dump/Game (Track 1).bin')), cliList);

    for (const how of ['chosen', 'dropped']) {
      const page = await openPage();
      if (how === 'chosen') await page.setInputFiles('#image', [dump.audio, dump.sheet, dump.data]);
      else await dropFiles(page, [dump.audio, dump.sheet, dump.data]);
      await page.waitForFunction(() => window.discgraft.lastReply?.type === 'listed');
      assert.deepEqual(await tableRows(page), cliListing(dump.sheet), how);
      assert.equal(await page.textContent('#applies'), 'The patch applies to Game (Track 1).bin, the data track\'s file.');
      const sectors = fs.statSync(dump.data).size / 2352;
      assert.match(await page.textContent('#status'), new RegExp('^Game\\.cue: 4 files, ' + sectors + ' sectors\\.$'));

      const download = await (await makePatch(page, picks, 'Cue', null)).downloaded;
      assert.ok(download, 'the page downloaded nothing: ' + how);
      assert.equal(download.suggestedFilename(), 'Game.ppf');
      assert.ok((await downloadedBytes(download)).equals(cliBytes), 'the patches differ: ' + how);
      const summary = (await page.textContent('#summary')).trim();
      assert.ok(summary.startsWith('Image: Game (Track 1).bin\n'), summary);
      assert.ok(cli.out.includes(summary), `summary:\n${summary}\nCLI:\n${cli.out}`);
      await page.close();
    }
  });

  test('the sheet without its data track\'s file, or several files without a sheet, are refused at #image', async () => {
    const missing = runCli(['-i', 'Game.cue', '-l'], path.dirname(dump.sheet));
    const noBin = fs.mkdtempSync(inScratch('cli-sheet-'));
    fs.copyFileSync(dump.sheet, path.join(noBin, 'Game.cue'));
    fs.copyFileSync(dump.audio, path.join(noBin, 'Game (Track 2).bin'));
    const refused = runCli(['-i', 'Game.cue', '-l'], noBin);
    assert.equal(missing.status, 0);
    assert.equal(refused.status, 1);
    const cases = [
      { files: [dump.sheet, dump.audio], message: refused.err.split('\n').filter(Boolean).at(-1) },
      { files: [dump.data, dump.audio], message: 'Choose one image, or one .cue sheet with its track files.' },
    ];
    for (const c of cases) {
      const page = await openPage();
      await dropFiles(page, c.files);
      await page.waitForSelector('#image + #error:not([hidden])');
      assert.equal(await page.textContent('#error'), c.message);
      await page.waitForFunction(() => window.discgraft.lastReply?.type === 'failed');
      assert.ok(await page.isHidden('#files-section'));
      await page.close();
    }
  });
});

describe('a folder of new files', () => {
  test('matches its files to the disc\'s paths as -R does: the same skipped, the unknown refused, the changed ticked; the command line\'s patch', async () => {
    // As on a computer that lowers a disc's names: paths match in any case.
    const files = {
      'data/text.bin': pattern(5500, 9),
      'README.TXT': Buffer.from('Translated readme, a little longer\n'),
      'DATA/LOGO.TIM': pattern(3000, 2),
      'MOVIE/INTRO.STR': pattern(4 * SECTOR, 3),
    };
    const extra = { 'EXTRA/NEW.TXT': Buffer.from('not on the disc\n'), 'ZZZ.TXT': Buffer.from('nor this\n') };
    const tree = inScratch('mods');
    const known = inScratch('mods-known/mods');
    for (const [file, bytes] of Object.entries(files)) {
      writeFile(path.join(tree, file), bytes);
      writeFile(path.join(known, file), bytes);
    }
    for (const [file, bytes] of Object.entries(extra)) writeFile(path.join(tree, file), bytes);

    const refusedCli = runCli(['-i', small.raw, '-d', 'Tree', '-R', 'mods', inScratch('mods.ppf')], scratch);
    assert.equal(refusedCli.status, 1);
    const listed = refusedCli.err.split('\n').filter((l) => l.startsWith('  ')).map((l) => l.trim());
    assert.deepEqual(listed, ['mods/EXTRA/NEW.TXT', 'mods/ZZZ.TXT']);
    const cliOut = inScratch('mods-known/out.ppf');
    const cli = runCli(['-i', small.raw, '-d', 'Tree', '-R', 'mods', cliOut], path.dirname(known));
    assert.equal(cli.status, 0, cli.err);
    assert.match(cli.out, /Folder mods: 4 files compared, 2 changed, 2 the same and skipped/);

    const page = await openPage();
    await loadImage(page, small.raw);
    assert.equal(await page.textContent('#tree-chosen'), 'No folder chosen');
    await page.setInputFiles('#tree', tree);
    await page.waitForFunction(() => window.discgraft.lastReply?.type === 'matched');
    // Where the input is: the folder's name and its files, not "No file chosen".
    assert.equal(await page.textContent('#tree-chosen'), 'mods: 6 files');
    assert.ok(await page.isVisible('#tree-pick'));
    assert.equal(await page.textContent('#tree-status'),
      'Folder mods: 4 files compared, 2 changed and ticked, 2 the same and skipped; 2 files refused.');
    assert.equal((await page.textContent('#tree-refused p')), refusedCli.err.split('\n').filter(Boolean)[0]);
    assert.deepEqual(await page.$$eval('#tree-refused li', (items) => items.map((i) => i.textContent)), listed);
    const ticked = await page.$$eval('#files tbody input:checked', (boxes) => boxes.map((b) => b.closest('tr').dataset.path));
    assert.deepEqual(ticked.sort(), ['/DATA/TEXT.BIN;1', '/README.TXT;1']);
    assert.deepEqual(await page.$$eval('#newfiles label', (labels) => labels.map((l) => l.textContent.split(': ').at(-1))),
      ['mods/README.TXT', 'mods/data/text.bin']);

    await page.fill('#description', 'Tree');
    const downloaded = page.waitForEvent('download', { timeout: 60000 });
    await page.click('#make');
    await page.waitForFunction(() => window.discgraft.lastReply?.type === 'patched');
    assert.ok((await downloadedBytes(await downloaded)).equals(fs.readFileSync(cliOut)), 'the patches differ');
    await page.close();
  });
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
  await page.waitForFunction(() => ['patched', 'failed'].includes(window.discgraft.lastReply?.type), null, { timeout: 60000 });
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

describe('extracting the files', () => {
  let disc;
  before(() => {
    // Form 1 files three folders deep, an empty one, and a Form 2 file.
    disc = makeDisc('extract', {
      'README.TXT': Buffer.from('Original readme\n'),
      'EMPTY.TXT': Buffer.alloc(0),
      'DATA/TEXT.BIN': pattern(5000, 1),
      'DATA/SUB/DEEP/LOGO.TIM': pattern(3000, 2),
      'MOVIE/INTRO.STR': pattern(4 * SECTOR, 3),
    }, '/MOVIE/INTRO.STR;1');
  });

  // Every file and folder under dir, as paths relative to it, with each
  // file's bytes in base64 (a folder's: null).
  function treeOf(dir) {
    const entries = {};
    for (const e of fs.readdirSync(dir, { recursive: true, withFileTypes: true })) {
      const full = path.join(e.parentPath ?? e.path, e.name);
      const rel = path.relative(dir, full).split(path.sep).join('/');
      entries[rel] = e.isDirectory() ? null : fs.readFileSync(full).toString('base64');
    }
    return entries;
  }

  // Runs in the page: the same of a folder of the origin's private file system.
  async function pickedTree(name) {
    const entries = {};
    const walk = async (folder, prefix) => {
      for await (const [entryName, handle] of folder.entries()) {
        const rel = prefix + entryName;
        if (handle.kind === 'directory') {
          entries[rel] = null;
          await walk(handle, rel + '/');
        } else {
          const bytes = new Uint8Array(await (await handle.getFile()).arrayBuffer());
          let text = '';
          for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
          entries[rel] = btoa(text);
        }
      }
    };
    await walk(await (await navigator.storage.getDirectory()).getDirectoryHandle(name), '');
    return entries;
  }

  const sorted = (tree) => Object.fromEntries(Object.entries(tree).sort(([a], [b]) => a.localeCompare(b)));

  // The disc as a dump of one .bin per track, with its sheet.
  function makeDump() {
    const dir = inScratch('extract-dump');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'Game.cue'), 'FILE "Game (Track 1).bin" BINARY\n  TRACK 01 MODE2/2352\n' +
      '    INDEX 01 00:00:00\nFILE "Game (Track 2).bin" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n');
    fs.copyFileSync(disc.raw, path.join(dir, 'Game (Track 1).bin'));
    fs.writeFileSync(path.join(dir, 'Game (Track 2).bin'), Buffer.alloc(2352 * 30));
    return ['Game.cue', 'Game (Track 1).bin', 'Game (Track 2).bin'].map((f) => path.join(dir, f));
  }

  function cliExtract(name, image = disc.raw) {
    const out = inScratch('extract-cli', name);
    fs.rmSync(out, { recursive: true, force: true });
    fs.mkdirSync(path.dirname(out), { recursive: true });
    const run = runCli(['-i', path.basename(image), '-x', out], path.dirname(image));
    assert.equal(run.status, 0, run.said);
    return { run, tree: sorted(treeOf(out)) };
  }

  const cases = [
    { name: 'into a folder picked through the page\'s own file system', into: 'folder' },
    { name: 'as a .zip where no folder can be picked', into: 'zip' },
    { name: 'of a dump of one .bin per track, chosen with its sheet, as a .zip', into: 'zip', dump: true },
  ];
  for (const c of cases) {
    test(`${c.name}: the command line's -x files, file for file`, async () => {
      const image = c.dump ? makeDump() : [disc.raw];
      const cli = cliExtract(c.into + (c.dump ? '-dump' : ''), image[0]);
      assert.ok(Object.keys(cli.tree).includes('MOVIE/INTRO.STR') && cli.tree['DATA/SUB/DEEP'] === null, Object.keys(cli.tree).join());
      assert.equal(Buffer.from(cli.tree['MOVIE/INTRO.STR'], 'base64').length, 4 * 2336, 'the Form 2 file is not in whole sectors');
      const page = await openPage();
      await page.evaluate(async (into) => {
        if (into === 'zip') {
          window.showDirectoryPicker = undefined;
          return;
        }
        const root = await navigator.storage.getDirectory();
        await root.removeEntry('picked', { recursive: true }).catch(() => {});
        window.showDirectoryPicker = async () => root.getDirectoryHandle('picked', { create: true });
      }, c.into);
      await loadImage(page, image);
      assert.ok(await page.isVisible('#extract'));
      const downloaded = c.into === 'zip' ? page.waitForEvent('download', { timeout: 60000 }) : null;
      await page.click('#extract');
      await page.waitForFunction(() => ['extracted', 'failed'].includes(window.discgraft.lastReply?.type), null, { timeout: 120000 });
      assert.equal(await page.evaluate(() => window.discgraft.lastReply.type), 'extracted', await page.textContent('#error'));
      let tree;
      if (c.into === 'zip') {
        const download = await downloaded;
        assert.equal(download.suggestedFilename(), c.dump ? 'Game.zip' : 'extract.zip');
        const unpacked = inScratch('extract-zip');
        fs.rmSync(unpacked, { recursive: true, force: true });
        fs.mkdirSync(unpacked);
        execFileSync('unzip', ['-q', await download.path(), '-d', unpacked]);
        tree = sorted(treeOf(unpacked));
      } else {
        tree = sorted(await page.evaluate(pickedTree, 'picked'));
      }
      assert.deepEqual(tree, cli.tree);
      // The summary is the command line's, after its banner.
      const summary = (await page.textContent('#extract-summary')).trim();
      assert.ok(summary.length > 0 && cli.run.out.includes(summary), `summary:\n${summary}\nCLI:\n${cli.run.out}`);
      if (c.dump) assert.ok(summary.startsWith('Image: Game (Track 1).bin\n'), summary);
      await page.close();
    });
  }

  test('into a folder that holds one of the files already: the command line\'s refusal, and nothing written', async () => {
    const cliOut = inScratch('extract-cli', 'held');
    fs.rmSync(cliOut, { recursive: true, force: true });
    writeFile(path.join(cliOut, 'DATA/TEXT.BIN'), Buffer.from('mine'));
    const cli = runCli(['-i', disc.raw, '-x', cliOut], scratch);
    assert.equal(cli.status, 1, cli.said);
    const page = await openPage();
    await page.evaluate(async () => {
      const root = await navigator.storage.getDirectory();
      await root.removeEntry('held', { recursive: true }).catch(() => {});
      const held = await root.getDirectoryHandle('held', { create: true });
      const data = await held.getDirectoryHandle('DATA', { create: true });
      const file = await (await data.getFileHandle('TEXT.BIN', { create: true })).createWritable();
      await file.write('mine');
      await file.close();
      window.showDirectoryPicker = async () => held;
    });
    await loadImage(page, disc.raw);
    await page.click('#extract');
    await page.waitForFunction(() => window.discgraft.lastReply?.type === 'failed', null, { timeout: 60000 });
    await page.waitForSelector('#extract + #error:not([hidden])');
    const message = cli.err.split('\n').filter(Boolean).at(-1);
    assert.equal(await page.textContent('#error'), message.replace(cliOut, 'held'));
    assert.deepEqual(sorted(await page.evaluate(pickedTree, 'held')), { DATA: null, 'DATA/TEXT.BIN': Buffer.from('mine').toString('base64') });
    await page.close();
  });
});

describe('a folder with what file managers add', () => {
  test('passes over what -R passes over, with its notice, and gives the command line\'s patch', async () => {
    const junk = inScratch('junk-cli/junk');
    const files = {
      'README.TXT': Buffer.from('Translated readme, a little longer\n'),
      'Thumbs.db': Buffer.from('thumbs'), 'DATA/desktop.ini': Buffer.from('[x]'), '.DS_Store': Buffer.from('ds'),
      'DATA/._TEXT.BIN': Buffer.from('fork'), 'README.TXT~': Buffer.from('backup'), '.git/config': Buffer.from('git'),
    };
    for (const [file, bytes] of Object.entries(files)) writeFile(path.join(junk, file), bytes);
    const cliOut = inScratch('junk-cli/out.ppf');
    const cli = runCli(['-i', small.raw, '-d', 'Junk', '-R', 'junk', cliOut], path.dirname(junk));
    assert.equal(cli.status, 0, cli.said);
    const notice = /\n(Skipped,[^\n]*\n(?: {2}[^\n]*\n)+)/.exec(cli.out)?.[1];
    assert.ok(notice, cli.out);
    assert.equal(notice.split('\n').filter((l) => l.startsWith('  ')).length, 6, notice);

    const page = await openPage();
    await loadImage(page, small.raw);
    await page.setInputFiles('#tree', junk);
    await page.waitForFunction(() => window.discgraft.lastReply?.type === 'matched');
    assert.equal(await page.textContent('#tree-passed'), notice.trimEnd());
    assert.ok(await page.isVisible('#tree-passed'));
    assert.equal(await page.isVisible('#tree-refused'), false);
    assert.equal(await page.textContent('#tree-status'), 'Folder junk: 1 file compared, 1 changed and ticked, 0 the same and skipped.');
    await page.fill('#description', 'Junk');
    const downloaded = page.waitForEvent('download', { timeout: 60000 });
    await page.click('#make');
    await page.waitForFunction(() => window.discgraft.lastReply?.type === 'patched');
    assert.ok((await downloadedBytes(await downloaded)).equals(fs.readFileSync(cliOut)), 'the patches differ');
    await page.close();
  });
});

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
    assert.deepEqual(await page.evaluate(() => window.discgraft.lastReply), { type: 'failed', onPage: true }, 'the worker was asked');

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
      await page.waitForFunction(() => window.discgraft.lastReply?.type === 'failed');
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
    await page.waitForFunction(() => window.discgraft.lastReply?.type === 'failed');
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
    await page.waitForFunction(() => window.discgraft.lastReply?.type === 'failed');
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
    // The same size, three bytes changed: only their three sectors are rebuilt.
    writeFile(big.newFile, Buffer.alloc(0));
    fs.truncateSync(big.newFile, BIG);
    const fd = fs.openSync(big.newFile, 'r+');
    for (const at of [0, BIG / 2 + 77, BIG - 1]) fs.writeSync(fd, Buffer.from([0x5a]), 0, 1, at);
    fs.closeSync(fd);
  });

  after(() => {
    fs.rmSync(big.raw, { force: true });
    fs.rmSync(big.newFile, { force: true });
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

  // The seconds a bare worker of the same browser takes to read these files
  // once through (tests/web/read_floor.js): the floor for the page's time.
  async function bareRead(page, files) {
    await page.evaluate(() => {
      const input = document.createElement('input');
      input.type = 'file';
      input.multiple = true;
      input.id = 'floor-files';
      input.hidden = true;
      document.body.append(input);
    });
    await page.setInputFiles('#floor-files', files);
    const { bytes, ms } = await page.evaluate(() => new Promise((resolve, reject) => {
      const worker = new Worker('/bench/read_floor.js');
      worker.onmessage = ({ data }) => { worker.terminate(); resolve(data); };
      worker.onerror = (e) => reject(new Error(e.message));
      const input = document.getElementById('floor-files');
      worker.postMessage([...input.files]);
      input.remove();
    }));
    assert.equal(bytes, files.reduce((sum, f) => sum + fs.statSync(f).size, 0));
    return ms / 1000;
  }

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
    const floorBefore = await bareRead(page, [big.raw, big.newFile]);
    const downloaded = page.waitForEvent('download', { timeout: 600000 });
    started = performance.now();
    await page.click('#make');
    const patching = await watch(page, () => page.evaluate(() => window.discgraft.lastReply?.type === 'patched'));
    const patchSeconds = (performance.now() - started) / 1000;
    const bytes = await downloadedBytes(await downloaded);
    const reply = await page.evaluate(() => window.discgraft.lastReply);
    const lag = await page.evaluate(() => window.lag);

    const floor = Math.min(floorBefore, await bareRead(page, [big.raw, big.newFile]));
    started = performance.now();
    const cli = cliPatch(big.raw, picks, 'Big', null);
    const cliSeconds = (performance.now() - started) / 1000;
    assert.ok(bytes.equals(cli.bytes), 'the patches differ');
    for (const seen of [listing, patching]) {
      assert.ok([...seen.progress].some((v) => v > 0 && v < 1), 'the progress bar never moved');
    }
    const peakRss = Math.max(listing.peakRss, patching.peakRss);
    const ms = (seconds) => `${(seconds * 1000).toFixed(0)} ms`;
    t.diagnostic(`image ${(fs.statSync(big.raw).size / MiB).toFixed(0)} MiB, new file ${BIG / MiB} MiB: listed in ${ms(listSeconds)}; ` +
      `patched in ${ms(patchSeconds)}, ${(patchSeconds / floor).toFixed(2)}× the ${ms(floor)} a bare worker takes to read image and new file; ` +
      `the command line: ${ms(cliSeconds)}; worker's WebAssembly memory at most ${reply.peakMemory / MiB} MiB; ` +
      `renderers' resident memory ${(baseRss / MiB).toFixed(0)} MiB before, grew by ${((peakRss - baseRss) / MiB).toFixed(0)} MiB ` +
      `(${(listing.peakRss / MiB).toFixed(0)} MiB listing, ${(patching.peakRss / MiB).toFixed(0)} MiB patching); ` +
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
    // A file_id.diz trailer: sound, with a warning for appliers.
    writeFile(inHere('file_id.diz'), Buffer.from('A diz\n'));
    const diz = cliIn(['-i', IMAGE, '-d', 'Diz', '-r', '/DATA/TEXT.BIN=TEXT.BIN', 'diz.ppf']);
    assert.equal(diz.status, 0, diz.said);
    fs.rmSync(inHere('file_id.diz'));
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
    await page.waitForFunction(() => ['checked', 'failed'].includes(window.discgraft.checkReply?.type));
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

  // The verdict's style for each status of --check.
  const VERDICTS = { 0: 'sound', 1: 'fault', 2: 'warning' };

  const cases = [
    { name: 'a patch made with -i', patch: 'clean.ppf', status: 0 },
    { name: 'a patch made with -i and a file_id.diz', patch: 'diz.ppf', status: 2 },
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
      // Its only elements are its own lines and words kept whole.
      assert.equal(await page.locator('#check-report > :not(span.line), #check-report .line :not(span.unbroken), ' +
        '#check-report .unbroken *').count(), 0, 'the report holds markup');
      // The verdict is a sentence, styled as what the check found.
      const verdict = await page.$eval('#check-status', (s) => ({ text: s.textContent, style: s.className }));
      assert.equal(verdict.style, 'status verdict ' + VERDICTS[c.status]);
      assert.equal(verdict.text, cli.out.trimEnd().split('\n').at(-1));
      assert.match(verdict.text, /^(Sound|Not sound: \d+ faults?)(; no warnings for appliers|; \d+ warnings? for appliers)?\.$/);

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

  // A dump of one .bin per track in a folder of its own, with its sheet.
  const dump = path.join(here, 'dump');
  const inDump = (name) => path.join(dump, name);
  const cueCases = [
    { name: 'with its .bin files', files: ['Game.cue', 'Game (Track 1).bin', 'Game (Track 2).bin'] },
    { name: 'without its data track\'s .bin', files: ['Game.cue', 'Game (Track 2).bin'], missing: 'Game (Track 1).bin' },
  ];
  for (const c of cueCases) {
    test(`a cue sheet ${c.name}: the command line's --check and --apply of the sheet, or its refusal naming the FILE looked for`, async () => {
      fs.mkdirSync(dump, { recursive: true });
      fs.writeFileSync(inDump('Game.cue'), 'FILE "Game (Track 1).bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n' +
        'FILE "Game (Track 2).bin" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n');
      fs.copyFileSync(inHere(IMAGE), inDump('Game (Track 1).bin'));
      fs.writeFileSync(inDump('Game (Track 2).bin'), Buffer.alloc(2352 * 20));
      fs.copyFileSync(inHere('diz.ppf'), inDump('diz.ppf'));
      if (c.missing) fs.rmSync(inDump(c.missing));
      const cli = runCli(['--check', 'diz.ppf', '-i', 'Game.cue'], dump);
      const page = await openCheckTab();
      await page.setInputFiles('#check-image', c.files.filter((f) => f !== c.missing).map(inDump));
      await page.setInputFiles('#check-patch', inDump('diz.ppf'));
      await page.click('#check');
      await page.waitForFunction(() => ['checked', 'failed'].includes(window.discgraft.checkReply?.type));
      if (c.missing) {
        assert.equal(cli.status, 1, cli.said);
        const message = cli.err.split('\n').filter(Boolean).at(-1);
        assert.ok(message.includes('FILE ' + c.missing + ' is missing'), message);
        assert.equal(await page.evaluate(() => window.discgraft.checkReply.type), 'failed');
        assert.equal((await page.textContent('#check-error')).trim(), message);
        assert.equal(await page.getAttribute('#check-image', 'aria-invalid'), 'true');
        assert.equal(await page.isVisible('#check-report'), false);
        await page.close();
        return;
      }
      assert.equal(cli.status, 2, cli.said);
      const banner = /^\ndiscgraft v\.[^\n]*\n\n/.exec(cli.out)[0];
      const report = await page.textContent('#check-report');
      assert.equal(banner + report, cli.out);
      assert.ok(report.startsWith('Image: Game (Track 1).bin\n'), report);
      assert.equal(await page.getAttribute('#check-status', 'class'), 'status verdict warning');
      const applied = runCli(['--apply', 'diz.ppf', 'Game.cue', '-O', 'out.bin'], dump);
      assert.equal(applied.status, 0, applied.said);
      const download = await saveAsDownload(page);
      assert.equal(download.name, 'Game (Track 1) (patched).bin');
      assert.ok(download.bytes.equals(fs.readFileSync(inDump('out.bin'))), 'the image differs from --apply of the sheet');
      await page.close();
    });
  }

  test('at 320 px the report wraps under each line\'s own text, and nothing is wider than the screen', async () => {
    const page = await openPage({ width: 320, height: 640 });
    await page.click('#tab-check');
    const tabs = await page.$$eval('[role="tab"]', (t) => t.map((tab) => Math.round(tab.getBoundingClientRect().top)));
    assert.equal(new Set(tabs).size, 1, 'the tabs are on ' + tabs.join(', ') + ' px');
    await check(page, 'hand.ppf');
    await page.screenshot({ path: SCREENSHOT.replace(/\.png$/, '-check-320.png'), fullPage: true });
    const lines = await page.$$eval('#check-report .line', (spans) => spans.map((span) => {
      const text = span.firstChild.nodeType === Node.TEXT_NODE ? span.firstChild : span.firstChild.firstChild;
      const indent = /^ */.exec(span.textContent)[0].length;
      const range = document.createRange();
      range.setStart(text, Math.min(indent, text.length));
      range.setEndAfter(span.lastChild);
      // Where each of its line boxes starts: the leftmost of its pieces.
      const starts = new Map();
      for (const r of [...range.getClientRects()].filter((box) => box.width > 0)) {
        const top = Math.round(r.top);
        starts.set(top, Math.min(starts.get(top) ?? Infinity, Math.round(r.left)));
      }
      return { indent, wrapped: starts.size > 1, lefts: [...new Set(starts.values())] };
    }));
    const wrapped = lines.filter((l) => l.wrapped && l.indent > 0);
    assert.ok(wrapped.length > 0, 'no indented line of the report wraps at 320 px');
    for (const line of wrapped) assert.equal(line.lefts.length, 1, `a wrapped line of indent ${line.indent} starts at ${line.lefts}`);
    assert.deepEqual(await page.evaluate(wideElements), []);
    assert.deepEqual(await page.evaluate(splitWords, { id: 'check-report', hyphened: true }), []);
    await page.close();
  });

  test('an image and a patch dropped on this tab are its own, not the other tab\'s', async () => {
    const page = await openCheckTab();
    const chosen = await page.evaluate(() => {
      const dropped = new DataTransfer();
      dropped.items.add(new File(['sheet'], 'game.cue'));
      dropped.items.add(new File(['patch'], 'GAME.PPF'));
      dropped.items.add(new File(['image'], 'game.bin'));
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: dropped, bubbles: true, cancelable: true }));
      const names = (id) => [...document.getElementById(id).files].map((f) => f.name);
      return [names('check-image'), names('check-patch'), names('image')];
    });
    // A cue sheet and its .bin are the image together.
    assert.deepEqual(chosen, [['game.cue', 'game.bin'], ['GAME.PPF'], []]);
    await page.close();
  });

  test('a file that is no patch: the command line\'s refusal beside the patch, and no report', async () => {
    const cli = cliIn(['--check', 'README.TXT', '-i', IMAGE]);
    assert.equal(cli.status, 1);
    const page = await openCheckTab();
    await check(page, 'README.TXT');
    assert.equal(await page.evaluate(() => window.discgraft.checkReply.type), 'failed');
    assert.equal((await page.textContent('#check-error')).trim(), cli.err.trim());
    assert.equal(await page.getAttribute('#check-patch', 'aria-invalid'), 'true');
    assert.equal(await page.isVisible('#check-report'), false);
    await page.close();
  });
});
