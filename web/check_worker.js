// discgraft in the browser: the worker of the "Check or apply a patch" tab.
// It runs the WebAssembly core's check and apply over the chosen image and
// patch where they lie. The patched image is never built in memory: the
// core gives the bytes the patch writes, and the result is the chosen
// image's own slices with those pieces between them, written into a file
// the user picks or handed to the page as a blob to download.
'use strict';

importScripts('worker_core.js');
const CHUNK = 16 << 20;  // bytes of the image per write into a picked file

function startCore() {
  return loadCore().then((core) => {
    for (const dir of ['/check', '/check/image', '/check/patch']) core.FS.mkdir(dir);
    return {
      core,
      check: core.cwrap('discgraft_check', 'string', ['string', 'string', 'string', 'string']),
      apply: core.cwrap('discgraft_apply', 'string', ['string', 'string', 'string', 'string', 'string']),
      release: core.cwrap('discgraft_release', null, []),
      cantWrite: core.cwrap('discgraft_cant_write', 'string', ['string']),
    };
  });
}

// The image and the files chosen with it (a cue sheet's .bin files) in one
// folder, the patch in one of its own (they may share a name), for the
// length of one request. The core runs in the image's folder and is given
// the image by its name, so that a cue sheet's FILEs are looked for, and
// named, as the command line does in the dump's folder.
function withMounts(core, { image, imageFiles, patch }, run) {
  const mounted = [];
  try {
    for (const [dir, files] of [['/check/image', imageFiles], ['/check/patch', [patch]]]) {
      core.FS.mount(core.FS.filesystems.WORKERFS, { files }, dir);
      mounted.push(dir);
    }
    core.FS.chdir('/check/image');
    return run('/check/patch/' + patch.name, image.name);
  } finally {
    core.FS.chdir('/');
    for (const dir of mounted) core.FS.unmount(dir);
  }
}

// The pieces the patch writes, copied out of the core's memory.
function takePieces(api, pieces) {
  try {
    return pieces.map(([offset, address, length]) => ({ offset, bytes: api.core.HEAPU8.slice(address, address + length) }));
  } finally {
    api.release();
  }
}

// The result in order: the image's bytes up to each piece, the piece,
// and the rest of the image after the last.
function partsOf(image, pieces, size) {
  const parts = [];
  let at = 0;
  for (const { offset, bytes } of pieces) {
    if (offset > at) parts.push(image.slice(at, offset));
    parts.push(bytes);
    at = offset + bytes.length;
  }
  if (at < size) parts.push(image.slice(at, size));
  return parts;
}

// Into the picked file, the image's slices a chunk at a time. The browser
// writes to a file of its own and puts it in place at close(), so the
// picked file gets the whole result or stays as it was.
async function writeInto(handle, parts, size) {
  const writable = await handle.createWritable();
  let written = 0;
  try {
    for (const part of parts) {
      const length = part.byteLength ?? part.size;
      for (let from = 0; from < length; from += CHUNK) {
        const piece = part instanceof Blob ? part.slice(from, from + CHUNK) : part.subarray(from, from + CHUNK);
        await writable.write(piece);
        written += piece.byteLength ?? piece.size;
        postMessage({ progress: written / size });
      }
    }
    await writable.close();
  } catch (e) {
    await writable.abort().catch(() => {});
    throw e;
  }
}

async function answer(api, data) {
  if (data.type === 'check') {
    const result = JSON.parse(withMounts(api.core, data, (patch, image) =>
      api.check(patch, image, data.patch.name, data.image.name)));
    postMessage({ type: 'checked', result });
    return;
  }
  const result = JSON.parse(withMounts(api.core, data, (patch, image) =>
    api.apply(patch, image, data.patch.name, data.image.name, data.name)));
  if (result.refused) {
    postMessage({ type: 'applied', result });
    return;
  }
  // A cue sheet's patch applies to its data track's file.
  const track = result.image === null ? data.image
    : data.imageFiles.find((f) => f.name === result.image.slice(result.image.lastIndexOf('/') + 1)) || data.image;
  const parts = partsOf(track, takePieces(api, result.pieces), result.size);
  delete result.pieces;
  if (data.handle) {
    try {
      await writeInto(data.handle, parts, result.size);
    } catch (e) {
      postMessage({ type: 'applied', result: { refused: JSON.parse(api.cantWrite(data.name)) } });
      return;
    }
    postMessage({ type: 'applied', result });
    return;
  }
  postMessage({ type: 'applied', result, blob: new Blob(parts, { type: 'application/octet-stream' }) });
}

const ready = startCore();
ready.then(() => postMessage({ type: 'ready' }),
  (e) => postMessage({ type: 'unavailable', message: failureReason(e) }));
answerInTurn(ready, answer);
