// The make worker's reads of the chosen files, loaded into it with
// importScripts: a few windows of each file, filled from a stream of it.
'use strict';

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
