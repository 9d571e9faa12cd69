// What the page's two workers share, loaded into each with importScripts:
// the WebAssembly core, and its requests answered one at a time.
'use strict';

// Why a step failed, as the page shows it.
function failureReason(e) {
  return String((e && e.message) || e);
}

// A module of one function that uses SIMD128 (i8x16.splat, i8x16.popcnt):
// where the browser validates it, the core built with SIMD128 runs
// (discgraft.js), elsewhere the one without (discgraft-nosimd.js).
const SIMD_PROBE = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11,
]);

function coreName() {
  try {
    return WebAssembly.validate(SIMD_PROBE) ? 'discgraft' : 'discgraft-nosimd';
  } catch (e) {
    return 'discgraft-nosimd';
  }
}

// The core, quiet (its notices are the command line's, not the page's); it
// fails, saying which, when its .js or its .wasm can't be loaded.
function loadCore() {
  const name = coreName();
  try {
    importScripts(`${name}.js`);
  } catch (e) {
    return Promise.reject(new Error(`${name}.js did not load`));
  }
  const quiet = () => {};
  return Promise.resolve().then(() => createDiscgraft({ print: quiet, printErr: quiet })).catch(() => {
    throw new Error(`${name}.wasm did not load`);
  });
}

// Answers each message with answer(api, data) once ready gives the api:
// the core yields now and then while it reads, so requests wait their
// turn, one at a time in the order they came. A request that throws is
// answered as failed; when the core never started, each is answered so.
function answerInTurn(ready, answer) {
  let queue = ready;
  self.onmessage = ({ data }) => {
    queue = queue.then(async (api) => {
      try {
        await answer(api, data);
      } catch (e) {
        postMessage({ type: 'failed', message: failureReason(e) });
      }
      return api;
    });
    queue.catch((e) => postMessage({ type: 'unavailable', message: failureReason(e) }));
  };
}
