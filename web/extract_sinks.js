// Where the make worker's "Extract files" writes, loaded into it with
// importScripts: the two sinks the core's extraction writes through
// (Module.extractSink). Each step answers as the engine's extract_sink asks:
// taken gives 0 for nothing, 1 for a folder, 2 for anything else; the
// others true when done. Paths have '/' between names, each name checked
// by the engine first.
'use strict';

// The folder the user picked, a FileSystemDirectoryHandle. A file is
// written into a writable of its own, which the browser puts in place
// whole when it is closed, and drops when it is aborted.
function folderSink(root) {
  let writable = null;
  const split = (path) => {
    const names = path.split('/');
    return [names.slice(0, -1), names[names.length - 1]];
  };
  async function folderAt(names, create) {
    let folder = root;
    for (const name of names) folder = await folder.getDirectoryHandle(name, { create });
    return folder;
  }
  async function ok(step) {
    try {
      await step();
      return true;
    } catch (e) {
      return false;
    }
  }
  return {
    async taken(path) {
      const [folders, name] = split(path);
      let folder;
      try {
        folder = await folderAt(folders, false);
      } catch (e) {
        return e.name === 'TypeMismatchError' ? 2 : 0;
      }
      try {
        await folder.getDirectoryHandle(name);
        return 1;
      } catch (e) {
        return e.name === 'TypeMismatchError' ? 2 : 0;
      }
    },
    makeFolder: (path) => ok(() => folderAt(path.split('/'), true)),
    beginFile: (path) => ok(async () => {
      const [folders, name] = split(path);
      const file = await (await folderAt(folders, false)).getFileHandle(name, { create: true });
      writable = await file.createWritable();
    }),
    write: (bytes) => ok(() => writable.write(bytes)),
    // A picked folder's files take the time of their writing: the browser
    // sets no other.
    endFile: () => ok(async () => {
      const done = writable;
      writable = null;
      await done.close();
    }),
    async dropFile() {
      if (writable) await writable.abort().catch(() => {});
      writable = null;
    },
    finish: () => null,
  };
}

// A zip of the files, with fflate: each file stored as it is, with its
// folders' entries before it and its recording date as its time. A file's
// bytes are kept until it is whole (a dropped file leaves nothing), and
// the zip's bytes so far go into a Blob after each file, which the browser
// may keep on disk.
function zipSink() {
  const blobs = [];
  let parts = [];
  let failed = false;
  const zip = new fflate.Zip((error, chunk) => {
    if (error) failed = true;
    else parts.push(chunk);
  });
  let file = null;
  function entry(path, chunks, seconds) {
    const stored = new fflate.ZipPassThrough(path);
    if (seconds !== null) stored.mtime = new Date(seconds * 1000);
    zip.add(stored);
    for (const chunk of chunks) stored.push(chunk, false);
    stored.push(new Uint8Array(0), true);
    blobs.push(new Blob(parts));
    parts = [];
    return !failed;
  }
  return {
    taken: async () => 0,  // a new zip holds nothing
    makeFolder: async (path) => entry(path + '/', [], null),
    async beginFile(path) {
      file = { path, chunks: [] };
      return true;
    },
    async write(bytes) {
      file.chunks.push(bytes);
      return true;
    },
    async endFile(seconds, known) {
      const whole = file;
      file = null;
      return entry(whole.path, whole.chunks, known ? seconds : null);
    },
    async dropFile() {
      file = null;
    },
    finish() {
      zip.end();
      blobs.push(new Blob(parts));
      return new Blob(blobs, { type: 'application/zip' });
    },
  };
}
