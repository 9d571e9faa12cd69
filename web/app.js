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
  importScripts('discgraft.js');
  const quiet = () => {};  // the core's notices are the command line's, not the page's
  const ready = createDiscgraft({ print: quiet, printErr: quiet }).then((core) => {
    readThroughWindows(core.FS.filesystems.WORKERFS);
    for (const dir of ['/image', '/new', '/work', '/out']) core.FS.mkdir(dir);
    core.FS.chdir('/work');  // where the core looks for file_id.diz
    return {
      core,
      list: core.cwrap('discgraft_list', 'string', ['string', 'string'], { async: true }),
      clear: core.cwrap('discgraft_clear', null, []),
      replace: core.cwrap('discgraft_replace', 'boolean', ['string', 'string', 'string']),
      patch: core.cwrap('discgraft_patch', 'string', ['string', 'string'], { async: true }),
    };
  });
  let imagePath = null;
  let peakMemory = 0;

  // WORKERFS reads each call through FileReaderSync, which costs about a
  // millisecond however few bytes it reads. The core reads the image and the
  // new files in ascending runs, so reads go through a window of 4 MiB per
  // file, for the last few files read. The window is read as a binary
  // string, not an ArrayBuffer: the browser frees the ArrayBuffers of a
  // busy worker late, so a read of the whole image would leave hundreds of
  // MiB behind, while strings are collected as they go. Only the bytes
  // asked for are taken out of it (the listing asks for 24 of each sector).
  function readThroughWindows(WORKERFS) {
    const WINDOW = 4 << 20;
    const FILES = 4;
    const windows = new Map();  // file -> { start, text }, the latest last
    const readDirect = WORKERFS.stream_ops.read;
    WORKERFS.stream_ops.read = (stream, buffer, offset, length, position) => {
      const file = stream.node.contents;
      if (length > WINDOW) return readDirect(stream, buffer, offset, length, position);
      if (position >= file.size) return 0;
      let w = windows.get(file);
      windows.delete(file);
      if (!w || position < w.start || position + length > w.start + w.text.length) {
        const text = new FileReaderSync().readAsBinaryString(file.slice(position, position + WINDOW));
        w = { start: position, text };
      }
      windows.set(file, w);
      if (windows.size > FILES) windows.delete(windows.keys().next().value);
      const from = position - w.start;
      const n = Math.min(length, w.text.length - from);
      for (let i = 0; i < n; i++) buffer[offset + i] = w.text.charCodeAt(from + i);
      return n;
    };
  }

  function memoryUsed(core) {
    peakMemory = Math.max(peakMemory, core.HEAP8.length);
    return { memory: core.HEAP8.length, peakMemory };
  }

  async function mountImage({ core, list }, file) {
    if (imagePath !== null) core.FS.unmount('/image');
    core.FS.mount(core.FS.filesystems.WORKERFS, { files: [file] }, '/image');
    imagePath = '/image/' + file.name;
    return JSON.parse(await list(imagePath, file.name));
  }

  function writeDiz(core, diz) {
    try { core.FS.unlink('file_id.diz'); } catch (e) { /* there was none */ }
    if (diz !== null) core.FS.writeFile('file_id.diz', diz);
  }

  // Each new file read in place from a folder of its own, as two new files
  // may share a name.
  async function makePatch({ core, clear, replace, patch }, job) {
    clear();
    const mounted = [];
    job.replacements.forEach(({ path, file }, i) => {
      const dir = '/new/' + i;
      core.FS.mkdir(dir);
      core.FS.mount(core.FS.filesystems.WORKERFS, { files: [file] }, dir);
      mounted.push(dir);
      replace(path, dir + '/' + file.name, file.name);
    });
    writeDiz(core, job.diz);
    const out = '/out/' + job.name;
    const result = JSON.parse(await patch(job.description, out));
    for (const dir of mounted) {
      core.FS.unmount(dir);
      core.FS.rmdir(dir);
    }
    if (result.refused) {
      // A file_id.diz too large leaves the patch without its trailer, as
      // the command line keeps it; the page offers no such patch.
      try { core.FS.unlink(out); } catch (e) { /* none was kept */ }
      return { result };
    }
    const bytes = core.FS.readFile(out);
    core.FS.unlink(out);
    return { result, bytes };
  }

  // The core yields now and then while it reads, so requests wait their
  // turn: one runs at a time, in the order they came.
  let queue = ready;
  self.onmessage = ({ data }) => {
    queue = queue.then((api) => answer(api, data).catch((e) => {
      postMessage({ type: 'failed', message: String(e.message || e) });
    }).then(() => api));
  };

  async function answer(api, data) {
    if (data.type === 'list') {
      const result = await mountImage(api, data.file);
      postMessage({ type: 'listed', result, ...memoryUsed(api.core) });
    } else if (data.type === 'patch') {
      const { result, bytes } = await makePatch(api, data);
      const reply = { type: 'patched', result, bytes, ...memoryUsed(api.core) };
      postMessage(reply, bytes ? [bytes.buffer] : []);
    }
  }
}

// ---- The page ----

function runPage() {
  const $ = (id) => document.getElementById(id);
  const DESCRIPTION_MAX = 50;
  const encoder = new TextEncoder();
  const worker = new Worker('app.js');

  const state = {
    image: null,
    rows: [],           // the listing, as the core gives it
    sectors: 0,         // of the whole image
    sort: { key: 'lba', up: true },
    chosen: [],         // { row, input } in the order they were ticked
    dizBytes: null,     // from a chosen file, until the text is edited
    busy: false,
  };

  // The page's last answer from the worker, for scripts that drive it.
  window.discgraft = { lastReply: null };

  function showProgress(label, value) {
    $('progress-row').hidden = value === null;
    $('progress-label').textContent = label;
    $('progress').value = value || 0;
  }

  function setBusy(busy) {
    state.busy = busy;
    $('image').disabled = busy;
    $('make').disabled = busy;
  }

  // A refusal sits right after the control it is about.
  function showRefusal(message, control) {
    const error = $('error');
    error.textContent = message.trim();
    error.hidden = false;
    control.insertAdjacentElement('afterend', error);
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

  function controlOf(refused) {
    if (refused.control === 'newfile' && refused.item >= 0) return state.chosen[refused.item].input;
    return $(refused.control) || $('make');
  }

  const count = (n, noun) => n + ' ' + noun + (n === 1 ? '' : 's');

  // ---- The image and its listing ----

  $('image').addEventListener('change', () => {
    const file = $('image').files[0];
    if (!file) return;
    clearRefusal();
    state.image = file;
    state.rows = [];
    state.chosen = [];
    renderNewFiles();
    $('files-section').hidden = true;
    $('patch-section').hidden = true;
    $('result-section').hidden = true;
    $('status').textContent = 'Reading ' + file.name + '…';
    showProgress('Reading the image', 0);
    setBusy(true);
    worker.postMessage({ type: 'list', file });
  });

  function listed(result) {
    setBusy(false);
    showProgress('', null);
    if (result.refused) {
      $('status').textContent = '';
      showRefusal(result.refused.message, $('image'));
      return;
    }
    state.rows = result.files;
    state.sectors = Math.floor(state.image.size / 2352);
    $('status').textContent = state.image.name + ': ' + state.rows.length + ' files, ' + state.sectors + ' sectors.';
    $('files-section').hidden = false;
    renderTable();
  }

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
      pick.setAttribute('aria-label', 'Replace ' + row.path);
      pick.addEventListener('change', () => toggleChosen(row, pick.checked));
      const td = document.createElement('td');
      td.append(pick);
      tr.append(td, cell(row.path, 'path'), cell(row.lba, 'number'), cell(row.offset, 'number'),
        cell(row.size, 'number'), cell(row.sectors, 'number'), cell(row.form));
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
      input.addEventListener('change', clearRefusal);
      state.chosen.push({ row, input });
    } else {
      state.chosen = state.chosen.filter((c) => c.row !== row);
    }
    renderNewFiles();
  }

  // One chosen file: #newfile; several: #newfile-1, #newfile-2, … in the
  // order they were ticked. The inputs keep the files picked in them.
  function renderNewFiles() {
    const box = $('newfiles');
    const error = $('error');
    if (box.contains(error)) box.after(error);
    const single = state.chosen.length === 1;
    box.replaceChildren(...state.chosen.map(({ row, input }, i) => {
      input.id = single ? 'newfile' : 'newfile-' + (i + 1);
      const label = document.createElement('label');
      label.htmlFor = input.id;
      // A file with Form 2 sectors takes whole sectors, as -l tells.
      const holds = row.whole_sector_size > 0
        ? count(row.sectors, 'sector') + ': ' + row.whole_sector_size + ' bytes in 2336-byte sectors, or raw 2352-byte ones'
        : row.size + ' bytes, ' + count(row.sectors, 'sector');
      label.textContent = 'New file for ' + row.path + ' (' + holds + ')';
      const field = document.createElement('div');
      field.className = 'field';
      field.append(label, input);
      return field;
    }));
    $('patch-section').hidden = state.chosen.length === 0;
  }

  // ---- Description and file_id.diz ----

  $('description').addEventListener('input', () => {
    const bytes = encoder.encode($('description').value).length;
    $('description-count').textContent = bytes + ' of ' + DESCRIPTION_MAX + ' bytes';
    $('description-count').classList.toggle('over', bytes > DESCRIPTION_MAX);
  });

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

  function patchName() {
    return state.image.name.replace(/\.[^.]*$/, '') + '.ppf';
  }

  $('make').addEventListener('click', () => {
    if (state.busy) return;
    clearRefusal();
    const missing = state.chosen.find((c) => c.input.files.length === 0);
    if (missing) {
      showRefusal('Choose the new file for ' + missing.row.path + '.', missing.input);
      missing.input.focus();
      return;
    }
    $('result-section').hidden = true;
    setBusy(true);
    showProgress('Rebuilding the sectors', 0);
    $('status').textContent = 'Making ' + patchName() + '…';
    worker.postMessage({
      type: 'patch',
      name: patchName(),
      description: $('description').value,
      diz: dizOfPage(),
      replacements: state.chosen.map((c) => ({ path: c.row.path, file: c.input.files[0] })),
    });
  });

  function download(bytes, name) {
    const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  // One mark for each file on a strip of the whole disc.
  function renderStrip(marks) {
    const strip = $('strip');
    const key = $('strip-key');
    strip.replaceChildren();
    key.replaceChildren();
    marks.forEach(([first, end, rewritten], i) => {
      const path = state.chosen[i].row.path;
      const mark = document.createElement('span');
      mark.className = 'mark';
      mark.style.left = (100 * first / state.sectors) + '%';
      mark.style.width = (100 * Math.max(end - first, 1) / state.sectors) + '%';
      mark.title = path + ': LBA ' + first + ' to ' + (end - 1);
      strip.append(mark);
      const item = document.createElement('li');
      const span = end - first > 1 ? 'LBA ' + first + '–' + (end - 1) : 'LBA ' + first;
      item.textContent = path + ': ' + span + ', ' + count(rewritten, 'sector') + ' rewritten';
      key.append(item);
    });
    strip.setAttribute('aria-label', 'The disc\'s ' + state.sectors + ' sectors, with the rewritten ones marked');
  }

  function patched(result, bytes) {
    setBusy(false);
    showProgress('', null);
    if (result.refused) {
      $('status').textContent = '';
      showRefusal(result.refused.message, controlOf(result.refused));
      return;
    }
    $('status').textContent = 'Made ' + patchName() + ' (' + bytes.length + ' bytes).';
    $('summary').textContent = result.summary.replace(/^\n+/, '');
    renderStrip(result.marks);
    $('result-section').hidden = false;
    download(bytes, patchName());
  }

  worker.onmessage = ({ data }) => {
    if (data.progress !== undefined) {
      $('progress').value = data.progress;
      return;
    }
    window.discgraft.lastReply = { type: data.type, memory: data.memory, peakMemory: data.peakMemory };
    if (data.type === 'listed') listed(data.result);
    else if (data.type === 'patched') patched(data.result, data.bytes);
    else if (data.type === 'failed') stopped(data.message);
  };

  function stopped(message) {
    setBusy(false);
    showProgress('', null);
    $('status').textContent = '';
    showRefusal('The page\'s worker stopped: ' + message, state.chosen.length > 0 ? $('make') : $('image'));
  }

  worker.onerror = (event) => stopped(event.message);
}
