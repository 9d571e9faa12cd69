// What the page's two workers share, loaded into each with importScripts:
// the WebAssembly core, and its requests answered one at a time.
'use strict';

// Why a step failed, as the page shows it.
function failureReason(e) {
  return String((e && e.message) || e);
}

// The core, quiet (its notices are the command line's, not the page's); it
// fails, saying which, when discgraft.js or discgraft.wasm can't be loaded.
function loadCore() {
  try {
    importScripts('discgraft.js');
  } catch (e) {
    return Promise.reject(new Error('discgraft.js did not load'));
  }
  const quiet = () => {};
  return Promise.resolve().then(() => createDiscgraft({ print: quiet, printErr: quiet })).catch(() => {
    throw new Error('discgraft.wasm did not load');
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
