// The floor for the page's time on a large image: a bare worker that reads
// each file it is given once, front to back, through a byte stream into
// one buffer it keeps, and touches nothing else. Served by the tests beside
// the page, so the same browser reads the same files.
'use strict';
self.onmessage = async ({ data: files }) => {
  const started = performance.now();
  let buffer = new ArrayBuffer(4 << 20);
  let bytes = 0;
  for (const file of files) {
    const reader = file.stream().getReader({ mode: 'byob' });
    for (;;) {
      const { value, done } = await reader.read(new Uint8Array(buffer));
      if (value) buffer = value.buffer;
      if (done) break;
      bytes += value.byteLength;
    }
  }
  postMessage({ bytes, ms: performance.now() - started });
};
