// discgraft in the browser. This one script is both the page and, loaded
// with new Worker(), the worker that runs the WebAssembly core over the
// chosen files where they lie (WORKERFS reads them slice by slice), so the
// page never holds the image in memory and never waits on it.
'use strict';

if (typeof window === 'undefined') {
  runWorker();
} else {
  runPage();
}

// ---- The worker: the core, over read-only mounts of the chosen files ----

function runWorker() {
  importScripts('worker_core.js');
  const ready = startCore();
  let imageMounted = false;
  let peakMemory = 0;

  // The core reads the image and the new files in ascending runs, 64 KiB
  // or a sector's few bytes at a time. Each read is served from a window of
  // 4 MiB of its file, one of four buffers that the worker keeps for its
  // whole life: nothing is allocated per read, as Chromium frees a busy
  // worker's ArrayBuffers late and fresh ones would leave hundreds of MiB
  // behind on a large image. A window is filled from a byte stream of its
  // file, read straight into the buffer (a BYOB reader); each file keeps
  // its stream, so each pass of the core over a file reads it through once,
  // front to back, as a bare read of it would. Filling is asynchronous, so the read that needs a
  // window suspends the core (Asyncify): the read returns while the window
  // fills, and the core calls it again once it is full. A file the browser
  // can't read any more (changed or removed since it was chosen) gives the
  // core a read error, as a disc file would. Windows and streams belong to
  // one run: each request starts without any.
  function readThroughWindows(FS, Asyncify) {
    const WORKERFS = FS.filesystems.WORKERFS;
    const WINDOW = 4 << 20;
    const STALLED_MS = 1000;  // a read that takes this long has stalled
    const STALLS = 10;  // stalls of one window that make a read error
    const EIO = 29;  // Emscripten's errno for an I/O error
    const slots = Array.from({ length: 4 }, () => ({ file: null, start: 0, length: 0, bytes: new Uint8Array(WINDOW) }));
    const streams = new Map();  // file -> { stream, reader, at }: where its stream has got to
    let failed = null;  // the file and place of a fill that failed, until the core hears of it

    function closeStream(file) {
      const s = streams.get(file);
      streams.delete(file);
      if (s) s.reader.cancel().catch(() => {});
    }

    // A stream of the file that reaches position within a window: the one
    // kept when it is at most a window behind (a listing reads a few bytes
    // of each sector, so its windows start where the last one ended), else
    // a new one from position to the file's end.
    function streamFor(file, position) {
      const kept = streams.get(file);
      if (kept && kept.at <= position && position < kept.at + WINDOW) return kept;
      closeStream(file);
      const s = openStream(file, position);
      streams.set(file, s);
      return s;
    }

    function openStream(file, at) {
      const stream = file.slice(at).stream();
      return { stream, reader: stream.getReader({ mode: 'byob' }), at };
    }

    // A read of a stream, or null when it stalled. Chromium now and then
    // leaves a worker's stream read waiting for good when nothing else is
    // pending in the worker; a timer beside each read keeps that from
    // happening, and should it fire, the stream is cancelled.
    async function readOrStall(reader, view) {
      let timer;
      const stalled = new Promise((resolve) => { timer = setTimeout(resolve, STALLED_MS, null); });
      const read = reader.read(view);
      const result = await Promise.race([read, stalled]);
      clearTimeout(timer);
      if (result === null) {
        read.catch(() => {});
        reader.cancel().catch(() => {});
      }
      return result;
    }

    // A window of the file that holds position, read into the slot's own
    // buffer (a BYOB read hands the buffer back as it fills it).
    async function fill(slot, file, position) {
      slot.file = null;
      const s = streamFor(file, position);
      const start = s.at;
      const want = Math.min(WINDOW, file.size - start);
      let buffer = slot.bytes.buffer;
      let got = 0;
      let stalls = 0;
      try {
        while (got < want) {
          const result = await readOrStall(s.reader, new Uint8Array(buffer, got, want - got));
          if (result === null) {
            // The cancelled read keeps the buffer: the window is read again,
            // from a new stream, into a new one.
            if (++stalls > STALLS) throw new Error('the file stalled');
            Object.assign(s, openStream(file, start));
            buffer = new ArrayBuffer(WINDOW);
            got = 0;
            continue;
          }
          const { value, done } = result;
          if (value) buffer = value.buffer;
          if (done) break;
          got += value.byteLength;
        }
      } catch (e) {
        closeStream(file);
        throw e;
      } finally {
        // A read that failed keeps the buffer it was handed.
        slot.bytes = new Uint8Array(buffer.byteLength > 0 ? buffer : new ArrayBuffer(WINDOW));
      }
      s.at = start + got;
      if (got < want) throw new Error('short read');
      Object.assign(slot, { file, start, length: got });
    }

    WORKERFS.stream_ops.read = (stream, buffer, offset, length, position) => {
      if (Asyncify.state === Asyncify.State.Rewinding) Asyncify.handleSleep(() => {});  // back from a fill
      const file = stream.node.contents;
      // An empty read (stdio asks for one before its buffer's) needs no window.
      if (position >= file.size || length === 0) return 0;
      const at = slots.findIndex((s) => s.file === file && position >= s.start && position < s.start + s.length);
      if (at < 0) {
        if (failed && failed.file === file && failed.position === position) {
          failed = null;
          throw new FS.ErrnoError(EIO);
        }
        const slot = slots.shift();  // the least recently used
        slots.push(slot);
        Asyncify.handleSleep((wakeUp) => {
          fill(slot, file, position).catch(() => { failed = { file, position }; }).then(() => wakeUp(0));
        });
        return 0;  // not seen: the core is suspended, and reads again
      }
      const slot = slots[at];
      slots.splice(at, 1);
      slots.push(slot);
      const from = position - slot.start;
      const n = Math.min(length, slot.length - from);
      buffer.set(slot.bytes.subarray(from, from + n), offset);
      return n;  // a short read at the window's end: the core reads on from there
    };
    return {
      clear() {
        for (const slot of slots) slot.file = null;
        for (const file of [...streams.keys()]) closeStream(file);
        failed = null;
      },
    };
  }

  // The core, with its folders and its calls; it fails when discgraft.js or
  // discgraft.wasm can't be loaded.
  function startCore() {
    return loadCore().then((core) => {
      const windows = readThroughWindows(core.FS, core.asyncify);
      for (const dir of ['/image', '/tree', '/new', '/work', '/out']) core.FS.mkdir(dir);
      core.FS.chdir('/work');  // where the core looks for file_id.diz
      return {
        core,
        windows,
        limits: JSON.parse(core.cwrap('discgraft_limits', 'string', [])()),
        list: core.cwrap('discgraft_list', 'string', ['string', 'string'], { async: true }),
        clear: core.cwrap('discgraft_clear', null, []),
        replace: core.cwrap('discgraft_replace', 'boolean', ['number', 'string', 'string', 'string']),
        move: core.cwrap('discgraft_move', null, ['boolean', 'boolean']),
        room: core.cwrap('discgraft_room', null, ['string']),
        scan: core.cwrap('discgraft_scan', null, ['string']),
        patch: core.cwrap('discgraft_patch', 'string', ['string', 'string'], { async: true }),
        match: core.cwrap('discgraft_match', 'string', ['string'], { async: true }),
      };
    });
  }

  function memoryUsed(core) {
    peakMemory = Math.max(peakMemory, core.HEAP8.length);
    return { memory: core.HEAP8.length, peakMemory };
  }

  // A step of tidying up that may find nothing to tidy.
  function attempt(step) {
    try { step(); } catch (e) { /* nothing was there */ }
  }

  // The image, or a cue sheet with the files it names beside it, as they
  // lie in one folder: the sheet finds its FILEs there, as on a disk.
  async function listImage({ core, list }, { files, name }) {
    if (imageMounted) attempt(() => core.FS.unmount('/image'));
    imageMounted = false;
    core.FS.mount(core.FS.filesystems.WORKERFS, { files }, '/image');
    imageMounted = true;
    return JSON.parse(await list('/image/' + name, name));
  }

  // A folder's files at their paths under /tree/NAME, matched to the
  // listed image's files; the folder is gone afterwards.
  async function matchFolder({ core, match }, { name, files }) {
    core.FS.mount(core.FS.filesystems.WORKERFS, { blobs: files.map(({ path, file }) => ({ name: path, data: file })) },
      '/tree');
    try {
      return JSON.parse(await match('/tree/' + name));
    } finally {
      attempt(() => core.FS.unmount('/tree'));
    }
  }

  // The options of files that grow, as the command line's --move,
  // --relink, --room and --scan give them.
  function setGrowth({ move, room, scan }, { growth }) {
    move(growth.move, growth.relink);
    growth.room.forEach((isoPath) => room(isoPath));
    growth.scan.forEach((isoPath) => scan(isoPath));
  }

  // Each new file read in place from a folder of its own, as two new files
  // may share a name. Whatever happens, the run leaves no folder, mount,
  // patch or file_id.diz behind for the next one.
  async function makePatch(api, job) {
    const { core, clear, replace, patch } = api;
    clear();
    setGrowth(api, job);
    const folders = [];
    const out = '/out/' + job.name;
    try {
      job.replacements.forEach(({ entry, path, file, shown }, i) => {
        const folder = { dir: '/new/' + i, mounted: false };
        core.FS.mkdir(folder.dir);
        folders.push(folder);
        core.FS.mount(core.FS.filesystems.WORKERFS, { files: [file] }, folder.dir);
        folder.mounted = true;
        replace(entry, path, folder.dir + '/' + file.name, shown || file.name);
      });
      if (job.diz !== null) core.FS.writeFile('file_id.diz', job.diz);
      const result = JSON.parse(await patch(job.description, out));
      // A file_id.diz too large leaves the patch without its trailer, as
      // the command line keeps it; the page offers no such patch.
      if (result.refused) return { result };
      return { result, bytes: core.FS.readFile(out) };
    } finally {
      for (const { dir, mounted } of folders) {
        if (mounted) attempt(() => core.FS.unmount(dir));
        attempt(() => core.FS.rmdir(dir));
      }
      attempt(() => core.FS.unlink('file_id.diz'));
      attempt(() => core.FS.unlink(out));
    }
  }

  async function answer(api, data) {
    api.windows.clear();
    try {
      if (data.type === 'list') {
        const result = await listImage(api, data);
        postMessage({ type: 'listed', result, ...memoryUsed(api.core) });
      } else if (data.type === 'tree') {
        const result = await matchFolder(api, data);
        postMessage({ type: 'matched', result, ...memoryUsed(api.core) });
      } else if (data.type === 'patch') {
        const { result, bytes } = await makePatch(api, data);
        const reply = { type: 'patched', result, bytes, ...memoryUsed(api.core) };
        postMessage(reply, bytes ? [bytes.buffer] : []);
      }
    } finally {
      api.windows.clear();
    }
  }

  ready.then((api) => postMessage({ type: 'ready', limits: api.limits }),
    (e) => postMessage({ type: 'unavailable', message: failureReason(e) }));
  answerInTurn(ready, answer);
}

// ---- The page ----

function runPage() {
  const $ = (id) => document.getElementById(id);
  const encoder = new TextEncoder();
  const worker = new Worker('app.js');

  // The service worker keeps the page's files, so that it loads and works
  // offline after this visit. A browser without one, or a page served where
  // it can't register (not https, not localhost), just works online.
  if ('serviceWorker' in navigator) navigator.serviceWorker.register('sw.js').catch(() => {});

  const state = {
    worker: 'starting', // then 'ready', or 'unavailable' when it can't start
    unavailable: '',    // the message then
    limits: null,       // the engine's: { description, replacements, too_many }
    image: null,        // the file chosen as the image: a raw image, or a cue sheet
    imageFiles: [],     // it and the files chosen with it
    patchName: '',      // as the command line names the patch beside the image
    rows: [],           // the listing, as the core gives it
    sectors: 0,         // of the whole image
    sort: { key: 'lba', up: true },
    chosen: [],         // { row, input } in the order they were ticked
    dizBytes: null,     // from a chosen file, until the text is edited
    busy: false,
    job: null,          // the patch being made, as it was asked for: { name, sectors, chosen }
    made: null,         // the last patch made: { blob, name }, for "Download again"
    folder: null,       // the folder being matched: { name, files: [{ path, file }] }
  };

  // The page's last answer from the worker, for scripts that drive it, and
  // the engine's limits once the worker has started.
  window.discgraft = { lastReply: null, limits: null };

  // The progress bar sits where the work was asked for: at the image for
  // a listing, after "Make patch" for a patch.
  function showProgress(label, value, place) {
    if (place) place.insertAdjacentElement('afterend', $('progress-row'));
    $('progress-row').hidden = value === null;
    $('progress-label').textContent = label;
    $('progress').value = value || 0;
  }

  // While the worker works, nothing it works from can change: the image,
  // the ticks of the table, the new files, the button.
  function setBusy(busy) {
    state.busy = busy;
    $('image').disabled = busy;
    $('tree').disabled = busy;
    $('make').disabled = busy;
    for (const input of document.querySelectorAll('#files tbody input, #newfiles input')) input.disabled = busy;
  }

  // A refusal sits right after the control it is about (a box to tick:
  // after the row that holds it and its label).
  function showRefusal(message, control) {
    const error = $('error');
    error.textContent = message.trim();
    error.hidden = false;
    (control.closest('.check') || control).insertAdjacentElement('afterend', error);
    control.setAttribute('aria-invalid', 'true');
    control.setAttribute('aria-errormessage', 'error');
  }

  function clearRefusal() {
    $('error').hidden = true;
    $('error').textContent = '';
    for (const el of document.querySelectorAll('[aria-invalid]')) {
      el.removeAttribute('aria-invalid');
      el.removeAttribute('aria-errormessage');
    }
  }

  function controlOf(refused, chosen) {
    if (refused.control === 'newfile' && refused.item >= 0 && chosen[refused.item]) return chosen[refused.item].input;
    return $(refused.control) || $('make');
  }

  const count = (n, noun) => n + ' ' + noun + (n === 1 ? '' : 's');

  // The browser takes a chosen file's size and date when they are first
  // asked for, and from then on refuses to read it once it has changed or
  // gone. Asked for at once, a file edited or removed after it was chosen
  // can't be read (the worker reports it so) instead of passing as another
  // file, or as an empty one.
  function pin(file) {
    if (file) void (file.size + file.lastModified);
    return file;
  }

  // ---- The worker's start ----

  function started(limits) {
    state.worker = 'ready';
    state.limits = limits;
    window.discgraft.limits = limits;
    $('description-limit').textContent = '(at most ' + limits.description + ' bytes)';
    countDescription();
  }

  // A worker that can't start answers nothing: the page says so at the
  // image, now and whenever an image is chosen.
  function unavailable(message) {
    state.worker = 'unavailable';
    state.unavailable = 'The page\'s worker can\'t start: ' + message + '. Reload the page to try again.';
    setBusy(false);
    showProgress('', null);
    $('status').textContent = '';
    showRefusal(state.unavailable, $('image'));
  }

  // ---- The image and its listing ----

  // The image among the files chosen: the one file, or the one cue sheet
  // among several, which finds its track files among the others.
  function imageAmong(files) {
    if (files.length === 1) return files[0];
    const sheets = files.filter((f) => /\.cue$/i.test(f.name));
    return sheets.length === 1 ? sheets[0] : null;
  }

  function chooseImage(files) {
    if (files.length === 0) return;
    files.forEach(pin);
    const image = imageAmong(files);
    clearRefusal();
    state.image = image;
    state.imageFiles = files;
    state.rows = [];
    state.chosen = [];
    renderNewFiles();
    renderFolder(null);
    $('applies').hidden = true;
    $('files-section').hidden = true;
    $('patch-section').hidden = true;
    showResult(null);
    $('status').textContent = '';
    if (state.worker === 'unavailable') {
      showRefusal(state.unavailable, $('image'));
      return;
    }
    if (!image) {
      showRefusal('Choose one image, or one .cue sheet with its track files.', $('image'));
      return;
    }
    $('status').textContent = 'Reading ' + image.name + '…';
    showProgress('Reading the image', 0, $('image'));
    setBusy(true);
    ask({ type: 'list', files, name: image.name });
  }

  $('image').addEventListener('change', () => chooseImage([...$('image').files]));

  const lastName = (path) => path.slice(path.lastIndexOf('/') + 1);

  // A cue sheet's listing names the file of its data track, which the
  // patch applies to and whose sectors the disc's strip shows.
  function listed(result) {
    setBusy(false);
    showProgress('', null);
    if (result.refused) {
      $('status').textContent = '';
      showRefusal(result.refused.message, $('image'));
      return;
    }
    state.rows = result.files;
    state.patchName = result.patch;
    const track = result.image === null ? state.image
      : state.imageFiles.find((f) => f.name === lastName(result.image)) || state.image;
    state.sectors = Math.floor(track.size / 2352);
    $('status').textContent = state.image.name + ': ' + state.rows.length + ' files, ' + state.sectors + ' sectors.';
    $('applies').textContent = result.image === null ? '' : 'The patch applies to ' + result.image + ', the data track\'s file.';
    $('applies').hidden = result.image === null;
    $('files-section').hidden = false;
    renderTable();
  }

  // ---- A folder of new files, matched to the disc's paths ----

  // Its files, at their paths from the folder's own name on.
  async function filesUnder(folder, prefix) {
    const found = [];
    const reader = folder.createReader();
    for (;;) {
      const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (batch.length === 0) return found;
      for (const entry of batch) {
        if (entry.isDirectory) found.push(...await filesUnder(entry, prefix + entry.name + '/'));
        else found.push({ path: prefix + entry.name, file: await new Promise((resolve, reject) => entry.file(resolve, reject)) });
      }
    }
  }

  function chooseFolder(name, files) {
    clearRefusal();
    if (state.rows.length === 0) {
      showRefusal('Choose the image first: a folder\'s files are matched to its paths.', $('image'));
      return;
    }
    files.forEach(({ file }) => pin(file));
    if (files.length === 0) {
      renderFolder({ name, files, result: { matches: [], no_path: '' } });
      return;
    }
    state.folder = { name, files };
    setBusy(true);
    showProgress('Comparing the folder with the image', 0);
    ask({ type: 'tree', name, files });
  }

  $('tree').addEventListener('change', () => {
    const files = [...$('tree').files].map((file) => ({ path: file.webkitRelativePath || file.name, file }));
    $('tree').value = '';  // the same folder chosen again is matched again, as it is then
    if (files.length > 0) chooseFolder(files[0].path.split('/')[0], files);
  });

  // Each file the image has a file for and that differs from it is ticked
  // with it as its new file; the same are skipped, the others refused.
  function matched(result) {
    const folder = state.folder;
    state.folder = null;
    setBusy(false);
    showProgress('', null);
    if (result.refused) {
      showRefusal(result.refused.message, result.refused.control === 'image' ? $('image') : $('tree'));
      return;
    }
    const fileAt = new Map(folder.files.map(({ path, file }) => [path, file]));
    for (const m of result.matches) {
      const row = state.rows.find((r) => r.entry === m.entry);
      if (m.entry >= 0 && !m.same && row) chooseFrom(row, fileAt.get(m.name), m.name);
    }
    renderFolder({ ...folder, result });
    renderTable();
    renderNewFiles();
  }

  // What the folder gave: its counts as the command line's summary has
  // them, and the files with no path on the disc.
  function renderFolder(folder) {
    const refused = $('tree-refused');
    refused.hidden = true;
    $('tree-status').textContent = '';
    if (folder === null) return;
    const { matches } = folder.result;
    const noPath = matches.filter((m) => m.entry < 0);
    const compared = matches.length - noPath.length;
    const same = matches.filter((m) => m.entry >= 0 && m.same).length;
    $('tree-status').textContent = 'Folder ' + folder.name + ': ' + count(compared, 'file') + ' compared, ' +
      (compared - same) + ' changed and ticked, ' + same + ' the same and skipped' +
      (noPath.length > 0 ? '; ' + count(noPath.length, 'file') + ' refused.' : '.');
    refused.querySelector('p').textContent = folder.result.no_path.trim();
    refused.querySelector('ul').replaceChildren(...noPath.map((m) => {
      const item = document.createElement('li');
      item.textContent = m.name;
      return item;
    }));
    refused.hidden = noPath.length === 0;
  }

  // ---- Files dropped on the page: the image's, or a folder ----

  document.addEventListener('dragover', (event) => {
    if (!event.dataTransfer.types.includes('Files')) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = state.busy ? 'none' : 'copy';
  });

  document.addEventListener('drop', (event) => {
    if (!event.dataTransfer.types.includes('Files')) return;
    event.preventDefault();
    if (state.busy) return;
    // What was dropped can be read only while the event lasts.
    const items = [...event.dataTransfer.items].filter((i) => i.kind === 'file')
      .map((i) => ({ entry: i.webkitGetAsEntry ? i.webkitGetAsEntry() : null, file: i.getAsFile() }));
    const folders = items.filter((i) => i.entry && i.entry.isDirectory);
    if (folders.length === 0) {
      const files = items.map((i) => i.file).filter(Boolean);
      const chosen = new DataTransfer();
      for (const file of files) chosen.items.add(file);
      $('image').files = chosen.files;
      chooseImage(files);
      return;
    }
    const control = state.rows.length > 0 ? $('tree') : $('image');
    if (items.length > 1) {
      clearRefusal();
      showRefusal('Drop one folder at a time, or the image\'s files.', control);
      return;
    }
    const { name } = folders[0].entry;
    filesUnder(folders[0].entry, name + '/').then((files) => chooseFolder(name, files), () => {
      clearRefusal();
      showRefusal('Can\'t read folder ' + name + '!', control);
    });
  });

  function compareRows(a, b) {
    const { key, up } = state.sort;
    const x = a[key];
    const y = b[key];
    const order = typeof x === 'number' ? x - y : String(x).localeCompare(String(y));
    return (up ? 1 : -1) * (order || a.lba - b.lba || a.path.localeCompare(b.path));
  }

  function cell(text, className) {
    const td = document.createElement('td');
    td.textContent = text;
    if (className) td.className = className;
    return td;
  }

  // A row stays in view while its path holds the filter's text, in any case.
  function filteredOut(path) {
    const filter = $('filter').value.trim().toLowerCase();
    return filter !== '' && !path.toLowerCase().includes(filter);
  }

  function renderTable() {
    const body = $('files').tBodies[0];
    const rows = state.rows.slice().sort(compareRows);
    const fragment = document.createDocumentFragment();
    for (const row of rows) {
      const tr = document.createElement('tr');
      tr.dataset.path = row.path;
      tr.hidden = filteredOut(row.path);
      const pick = document.createElement('input');
      pick.type = 'checkbox';
      pick.checked = state.chosen.some((c) => c.row === row);
      pick.disabled = state.busy;
      pick.setAttribute('aria-label', 'Replace ' + row.path);
      pick.addEventListener('change', () => {
        if (state.busy) pick.checked = !pick.checked;  // disabled then; the patch keeps what was asked for
        else toggleChosen(row, pick.checked);
      });
      const td = document.createElement('td');
      td.append(pick);
      tr.append(td, cell(row.path, 'path'), cell(row.lba, 'number'), cell(row.offset, 'number'),
        cell(row.size, 'number'), cell(row.sectors, 'number'), cell(row.room, 'number'), cell(row.form));
      fragment.append(tr);
    }
    body.replaceChildren(fragment);
    for (const th of $('files').tHead.rows[0].cells) {
      const button = th.querySelector('button');
      if (!button) continue;
      if (button.dataset.sort === state.sort.key) th.setAttribute('aria-sort', state.sort.up ? 'ascending' : 'descending');
      else th.removeAttribute('aria-sort');
    }
  }

  $('filter').addEventListener('input', () => {
    for (const tr of $('files').tBodies[0].rows) tr.hidden = filteredOut(tr.dataset.path);
  });

  $('files').tHead.addEventListener('click', (event) => {
    const button = event.target.closest('button[data-sort]');
    if (!button) return;
    const key = button.dataset.sort;
    state.sort = { key, up: state.sort.key === key ? !state.sort.up : true };
    renderTable();
  });

  // ---- The chosen files and their new files ----

  function toggleChosen(row, on) {
    clearRefusal();
    if (on) {
      const input = document.createElement('input');
      input.type = 'file';
      input.dataset.path = row.path;
      const chosen = { row, input, from: null };
      input.addEventListener('change', () => {
        pin(input.files[0]);
        chosen.from = null;
        clearRefusal();
        renderNewFiles();
      });
      state.chosen.push(chosen);
    } else {
      state.chosen = state.chosen.filter((c) => c.row !== row);
    }
    renderNewFiles();
  }

  // A row ticked, or kept ticked, with a file of a folder (from names it
  // there) as its new file.
  function chooseFrom(row, file, from) {
    if (!state.chosen.some((c) => c.row === row)) toggleChosen(row, true);
    const chosen = state.chosen.find((c) => c.row === row);
    const files = new DataTransfer();
    files.items.add(file);
    chosen.input.files = files.files;
    chosen.from = from;
  }

  // One chosen file: #newfile; several: #newfile-1, #newfile-2, … in the
  // order they were ticked. The inputs keep the files picked in them.
  function renderNewFiles() {
    const box = $('newfiles');
    const error = $('error');
    if (box.contains(error)) box.after(error);
    const single = state.chosen.length === 1;
    box.replaceChildren(...state.chosen.map(({ row, input, from }, i) => {
      input.id = single ? 'newfile' : 'newfile-' + (i + 1);
      const label = document.createElement('label');
      label.htmlFor = input.id;
      // A file with Form 2 sectors takes whole sectors, as -l tells.
      const holds = row.whole_sector_size > 0
        ? count(row.sectors, 'sector') + ': ' + row.whole_sector_size + ' bytes in 2336-byte sectors, or raw 2352-byte ones'
        : row.size + ' bytes, ' + count(row.sectors, 'sector');
      label.textContent = 'New file for ' + row.path + ' (' + holds + ')' + (from === null ? '' : ': ' + from);
      const field = document.createElement('div');
      field.className = 'field';
      field.append(label, input);
      return field;
    }));
    $('patch-section').hidden = state.chosen.length === 0;
  }

  // ---- Description and file_id.diz ----

  // The description's UTF-8 bytes, against the engine's limit.
  function countDescription() {
    if (state.limits === null) return;
    const bytes = encoder.encode($('description').value).length;
    $('description-count').textContent = bytes + ' of ' + state.limits.description + ' bytes';
    $('description-count').classList.toggle('over', bytes > state.limits.description);
  }

  $('description').addEventListener('input', countDescription);

  $('diz').addEventListener('input', () => { state.dizBytes = null; });

  $('diz-file').addEventListener('change', async () => {
    const file = $('diz-file').files[0];
    if (!file) return;
    state.dizBytes = new Uint8Array(await file.arrayBuffer());
    $('diz').value = new TextDecoder().decode(state.dizBytes);
  });

  function dizOfPage() {
    if (state.dizBytes !== null) return state.dizBytes;
    return $('diz').value === '' ? null : encoder.encode($('diz').value);
  }

  // ---- The patch ----

  // The ISO paths of a box, one a line; blank lines don't count.
  function pathsOf(box) {
    return box.value.split('\n').map((line) => line.trim()).filter((line) => line !== '');
  }

  function growthOfPage() {
    return { move: $('move').checked, relink: $('relink').checked, room: pathsOf($('room')), scan: pathsOf($('scan')) };
  }

  function patchName() {
    return state.patchName;
  }

  // A request to the worker; lastReply is null until it answers.
  function ask(request) {
    window.discgraft.lastReply = null;
    worker.postMessage(request);
  }

  $('make').addEventListener('click', () => {
    if (state.busy) return;
    clearRefusal();
    if (state.limits && state.chosen.length > state.limits.replacements) {
      showRefusal(state.limits.too_many, $('make'));
      return;
    }
    const missing = state.chosen.find((c) => c.input.files.length === 0);
    if (missing) {
      showRefusal('Choose the new file for ' + missing.row.path + '.', missing.input);
      missing.input.focus();
      return;
    }
    state.job = { name: patchName(), sectors: state.sectors, chosen: state.chosen.slice() };
    setBusy(true);
    showResult(null);
    showProgress('Rebuilding the sectors', 0, $('make'));
    ask({
      type: 'patch',
      name: state.job.name,
      description: $('description').value,
      diz: dizOfPage(),
      growth: growthOfPage(),
      replacements: state.job.chosen.map((c) => ({
        entry: c.row.entry, path: c.row.path, file: c.input.files[0], shown: c.from,
      })),
    });
  });

  function download({ blob, name }) {
    const url = URL.createObjectURL(blob);
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  // The last patch, right after "Make patch": what was made, a button to
  // download it again, the strip and the summary. null hides them.
  function showResult(made) {
    state.made = made;
    $('result').hidden = made === null;
    $('result-section').hidden = made === null;
    if (made === null) return;
    $('made').textContent = 'Made ' + made.name + ' (' + made.blob.size + ' bytes).';
  }

  $('download-again').addEventListener('click', () => {
    if (state.made) download(state.made);
  });

  // A mark is at least 4 px wide (as the stylesheet has it), and one at
  // the disc's end stays on the strip.
  function placeMark(mark, first, end, sectors) {
    mark.style.left = 'min(' + (100 * first / sectors) + '%, calc(100% - 4px))';
    mark.style.width = (100 * Math.max(end - first, 1) / sectors) + '%';
  }

  // What a file's key item counts: its sectors rewritten, with those of its
  // directory records among them said so.
  function rewrittenText(rewritten, records) {
    const text = count(rewritten, 'sector') + ' rewritten';
    if (records === 0) return text;
    return text + ', including its ' + (records === 1 ? 'directory sector' : records + ' directory sectors');
  }

  // One mark for each file of the job on a strip of the whole image, and a
  // key that lists them in the same order. The marks count sectors from the
  // image's first; the LBAs shown are the disc's, as the summary's are.
  function renderStrip(marks, firstLba, { chosen, sectors }) {
    const strip = $('strip');
    const key = $('strip-key');
    strip.replaceChildren();
    key.replaceChildren();
    marks.forEach(([first, end, rewritten, records], i) => {
      const path = chosen[i].row.path;
      const mark = document.createElement('span');
      mark.className = 'mark';
      placeMark(mark, first, end, sectors);
      const [from, to] = [firstLba + first, firstLba + end - 1];
      mark.title = path + ': LBA ' + from + ' to ' + to;
      strip.append(mark);
      const item = document.createElement('li');
      const span = to > from ? 'LBA ' + from + '–' + to : 'LBA ' + from;
      item.textContent = path + ': ' + span + ', ' + rewrittenText(rewritten, records);
      key.append(item);
    });
    $('strip-ends').textContent = 'LBA ' + firstLba + ' at the left to LBA ' + (firstLba + sectors - 1) +
      ' at the right';
    strip.setAttribute('aria-label', 'The disc\'s ' + sectors + ' sectors, with the new files\' sectors marked');
  }

  // The answer belongs to the job as it was asked for; the download comes
  // first, before anything on the page could go wrong.
  function patched(result, bytes) {
    const job = state.job;
    state.job = null;
    setBusy(false);
    showProgress('', null);
    if (result.refused) {
      const control = controlOf(result.refused, job.chosen);
      showRefusal(result.refused.message, control);
      // A file that can't be read is unchosen: the browser tells of a file
      // chosen again only when it differs from the one its input holds.
      if (result.refused.unreadable && control.type === 'file') control.value = '';
      return;
    }
    const made = { blob: new Blob([bytes], { type: 'application/octet-stream' }), name: job.name };
    download(made);
    $('summary').textContent = result.summary.replace(/^\n+/, '');
    renderStrip(result.marks, result.first_lba, job);
    showResult(made);
  }

  worker.onmessage = ({ data }) => {
    if (data.progress !== undefined) {
      $('progress').value = data.progress;
      return;
    }
    if (data.type === 'ready') {
      started(data.limits);
      return;
    }
    try {
      if (data.type === 'unavailable') unavailable(data.message);
      else if (data.type === 'listed') listed(data.result);
      else if (data.type === 'matched') matched(data.result);
      else if (data.type === 'patched') patched(data.result, data.bytes);
      else if (data.type === 'failed') stopped(data.message);
    } finally {
      window.discgraft.lastReply = { type: data.type, memory: data.memory, peakMemory: data.peakMemory };
    }
  };

  function stopped(message) {
    state.folder = null;
    setBusy(false);
    showProgress('', null);
    if (state.job) {
      state.job = null;
      showRefusal('The page\'s worker stopped: ' + message, $('make'));
      return;
    }
    $('status').textContent = '';
    showRefusal('The page\'s worker stopped: ' + message, $('image'));
  }

  // An error event before the worker started is a worker script that didn't
  // load (app.js itself); later, an error the worker didn't catch.
  worker.onerror = (event) => {
    event.preventDefault();
    if (state.worker === 'starting') unavailable(event.message || 'app.js did not load');
    else stopped(event.message || 'an error in its script');
  };
}
