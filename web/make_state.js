// The "Make a patch" tab's state, its worker and what every part of the tab
// does with them: busy while the worker works, the progress bar, refusals.
import { $, refusals } from './dom.js';

export const state = {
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

const refusal = refusals('error', () => document);
export const showRefusal = refusal.show;
export const clearRefusal = refusal.clear;

export function controlOf(refused, chosen) {
  if (refused.control === 'newfile' && refused.item >= 0 && chosen[refused.item]) return chosen[refused.item].input;
  return $(refused.control) || $('make');
}

// The progress bar sits where the work was asked for: at the image for
// a listing, after "Make patch" for a patch.
export function showProgress(label, value, place) {
  if (place) place.insertAdjacentElement('afterend', $('progress-row'));
  $('progress-row').hidden = value === null;
  $('progress-label').textContent = label;
  $('progress').value = value || 0;
}

// While the worker works, nothing it works from can change: the image,
// the ticks of the table, the new files, the buttons.
export function setBusy(busy) {
  state.busy = busy;
  $('image').disabled = busy;
  $('tree').disabled = busy;
  $('tree-pick').disabled = busy;
  $('make').disabled = busy;
  $('extract').disabled = busy;
  for (const input of document.querySelectorAll('#files tbody input, #newfiles input')) input.disabled = busy;
}

let worker = null;

// A request to the worker; lastReply is null until it answers.
export function ask(request) {
  window.discgraft.lastReply = null;
  worker.postMessage(request);
}

// A run refused on the page, before the worker was asked: failed too,
// said to be the page's own.
export function refusedHere(message, control) {
  showRefusal(message, control);
  window.discgraft.lastReply = { type: 'failed', onPage: true };
}

// The worker, whose answers go to handlers by their type: ready (with the
// engine's limits), unavailable, listed, matched, patched and extracted.
export function startWorker(handlers) {
  worker = new Worker('make_worker.js');
  worker.onmessage = ({ data }) => {
    if (data.progress !== undefined) {
      $('progress').value = data.progress;
      return;
    }
    if (data.type === 'ready') {
      state.worker = 'ready';
      handlers.ready(data.limits);
      return;
    }
    try {
      if (data.type === 'failed') stopped(data.message);
      else if (handlers[data.type]) handlers[data.type](data);
    } finally {
      // A run the engine refused is failed, whatever its step.
      const type = data.result && data.result.refused ? 'failed' : data.type;
      window.discgraft.lastReply = { type, memory: data.memory, peakMemory: data.peakMemory };
    }
  };
  // An error event before the worker started is a worker script that didn't
  // load; later, an error the worker didn't catch.
  worker.onerror = (event) => {
    event.preventDefault();
    if (state.worker === 'starting') handlers.unavailable({ message: event.message || 'make_worker.js did not load' });
    else stopped(event.message || 'an error in its script');
  };
}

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
