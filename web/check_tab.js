// The "Check or apply a patch" tab: what a patch changes in an image and
// what would trip an applier, and the patched image saved into a file the
// user picks or downloaded. Its worker starts when the tab is first opened.
import { $, download, refusals, setIndentedLines } from './dom.js';

let worker = null;
let busy = false;
let verdict = null;  // the last check's: { image, patch, apply }, apply being --apply's refusal or null
let unavailable = '';
let pending = null;  // the save asked for: { name, picked }

// ---- Messages ----

const refusal = refusals('check-error', () => $('check-panel'));
const showRefusal = refusal.show;
const clearRefusal = refusal.clear;

const controlOf = (refused) => (refused.control === 'image' ? $('check-image') : $('check-patch'));

function setBusy(on) {
  busy = on;
  for (const id of ['check-image', 'check-patch', 'check', 'apply']) $(id).disabled = on;
}

function showProgress(value) {
  $('check-progress-row').hidden = value === null;
  $('check-progress').value = value || 0;
}

// ---- The worker ----

export function startCheckWorker() {
  if (worker) return;
  worker = new Worker('check_worker.js');
  worker.onmessage = ({ data }) => {
    if (data.progress !== undefined) {
      $('check-progress').value = data.progress;
      return;
    }
    if (data.type === 'ready') return;
    try {
      if (data.type === 'checked') checked(data.result);
      else if (data.type === 'applied') applied(data.result, data.blob);
      else if (data.type === 'unavailable') stopped('The page\'s worker can\'t start: ' + data.message + '. Reload the page to try again.', true);
      else if (data.type === 'failed') stopped('The page\'s worker stopped: ' + data.message);
    } finally {
      // A run the engine refused is failed, whatever its step.
      window.discgraft.checkReply = { type: data.result && data.result.refused ? 'failed' : data.type };
    }
  };
  worker.onerror = (event) => {
    event.preventDefault();
    stopped('The page\'s worker stopped: ' + (event.message || 'check_worker.js did not load'));
  };
}

function stopped(message, forGood) {
  if (forGood) unavailable = message;
  setBusy(false);
  showProgress(null);
  showStatus('');
  showRefusal(message, $('check-image'));
}

// A request to the worker; checkReply is null until it answers.
function ask(request) {
  window.discgraft.checkReply = null;
  worker.postMessage(request);
}

// The chosen files, or a word beside the input that still needs one.
function chosenFiles() {
  clearRefusal();
  if (unavailable) {
    showRefusal(unavailable, $('check-image'));
    return null;
  }
  const image = $('check-image').files[0];
  const patch = $('check-patch').files[0];
  if (!image || !patch) {
    const input = image ? $('check-patch') : $('check-image');
    showRefusal(image ? 'Choose the patch.' : 'Choose the image.', input);
    input.focus();
    return null;
  }
  void (image.size + image.lastModified + patch.size + patch.lastModified);  // taken as they are now
  return { image, patch };
}

// ---- Checking ----

function check() {
  if (busy) return;
  const files = chosenFiles();
  if (!files) return;
  startCheckWorker();
  setBusy(true);
  verdict = { ...files, apply: undefined };
  showStatus('Checking ' + files.patch.name + '…');
  ask({ type: 'check', ...files });
}

function checked(result) {
  setBusy(false);
  if (result.refused) {
    verdict = null;
    showStatus('');
    $('check-report').hidden = true;
    showRefusal(result.refused.message, controlOf(result.refused));
    return;
  }
  if (verdict) verdict.apply = result.apply;
  // The report's last line is its verdict in words.
  showVerdict(VERDICTS[result.status], result.report.trimEnd().split('\n').at(-1));
  setIndentedLines($('check-report'), result.report);
  $('check-report').hidden = false;
}

// The check's verdict in words, styled as what its status says: sound (0),
// a fault (1), or sound with warnings for appliers (2).
const VERDICTS = { 0: 'sound', 1: 'fault', 2: 'warning' };

function showVerdict(kind, sentence) {
  const status = $('check-status');
  status.textContent = sentence;
  status.className = 'status verdict ' + kind;
}

function showStatus(text) {
  $('check-status').textContent = text;
  $('check-status').className = 'status';
}

// ---- Applying ----

// "game.bin" gives "game (patched).bin".
function patchedName(image) {
  const dot = image.name.lastIndexOf('.');
  return dot > 0 ? image.name.slice(0, dot) + ' (patched)' + image.name.slice(dot) : image.name + ' (patched)';
}

const canPickFile = () => typeof window.showSaveFilePicker === 'function';

async function apply() {
  if (busy) return;
  const files = chosenFiles();
  if (!files) return;
  // A check of these files that --apply would refuse: said at once,
  // before a file is picked to be written.
  if (verdict && verdict.image === files.image && verdict.patch === files.patch && verdict.apply) {
    showRefusal(verdict.apply.message, $('apply'));
    return;
  }
  startCheckWorker();
  let handle = null;
  let name = patchedName(files.image);
  if (canPickFile()) {
    window.discgraft.checkReply = null;
    setBusy(true);
    try {
      handle = await window.showSaveFilePicker({ suggestedName: name });
    } catch (e) {
      setBusy(false);
      showStatus(e && e.name === 'AbortError' ? 'Nothing saved.' : 'No file to save into: ' + e.message);
      window.discgraft.checkReply = { type: 'cancelled' };
      return;
    }
    name = handle.name;
  }
  setBusy(true);
  showProgress(handle ? 0 : null);
  showStatus('Applying ' + files.patch.name + ' to ' + files.image.name + '…');
  ask({ type: 'apply', ...files, handle, name });
  pending = { name, picked: handle !== null };
}

function applied(result, blob) {
  const job = pending;
  pending = null;
  setBusy(false);
  showProgress(null);
  if (result.refused) {
    showStatus('');
    showRefusal(result.refused.message, $('apply'));
    return;
  }
  if (blob) download(blob, job.name);
  showStatus(result.summary.trim() + (job.picked ? '' : ' (downloaded)'));
}

export function setUpCheckTab() {
  for (const id of ['check-image', 'check-patch']) {
    $(id).addEventListener('change', () => {
      clearRefusal();
      verdict = null;
      $('check-report').hidden = true;
      showStatus('');
    });
  }

  // Files dropped while this tab is shown are its own, not the other
  // tab's: a .ppf is the patch, any other file the image.
  window.addEventListener('drop', (event) => {
    if ($('check-panel').hidden || !event.dataTransfer.types.includes('Files')) return;
    event.preventDefault();
    event.stopPropagation();
    if (busy) return;
    for (const file of event.dataTransfer.files) {
      const input = /\.ppf$/i.test(file.name) ? $('check-patch') : $('check-image');
      const chosen = new DataTransfer();
      chosen.items.add(file);
      input.files = chosen.files;
      input.dispatchEvent(new Event('change'));
    }
  }, true);
  $('check').addEventListener('click', check);
  $('apply').addEventListener('click', apply);
}
