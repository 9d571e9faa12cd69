// discgraft in the browser: the worker of the "Make a patch" tab. It runs
// the WebAssembly core over the chosen files where they lie (WORKERFS reads
// them slice by slice), so the page never holds the image in memory and
// never waits on it.
'use strict';

importScripts('worker_core.js', 'read_windows.js', 'extract_sinks.js', 'vendor/fflate.js');
const ready = startCore();
let imageMounted = false;
let peakMemory = 0;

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
      extract: core.cwrap('discgraft_extract', 'string', ['string', 'boolean', 'boolean', 'string'], { async: true }),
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

// The listed image's files, as -x writes them, into the folder picked
// (handle) or else into a zip; the core runs in the image's folder, as
// the listing did.
async function extractFiles({ core, extract }, { name, handle, folder }) {
  const sink = handle ? folderSink(handle) : zipSink();
  core.extractSink = sink;
  core.FS.chdir('/image');
  try {
    const result = JSON.parse(await extract(name, false, false, folder));
    return { result, zip: result.refused ? null : sink.finish() };
  } finally {
    core.FS.chdir('/work');
    core.extractSink = null;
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
    } else if (data.type === 'extract') {
      const { result, zip } = await extractFiles(api, data);
      postMessage({ type: 'extracted', result, zip, ...memoryUsed(api.core) });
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
