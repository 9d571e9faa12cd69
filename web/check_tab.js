// The "Check or apply a patch" tab: what a patch changes in an image and
// what would trip an applier, and the patched image saved into a file the
// user picks or downloaded. Its worker starts when the tab is first opened.
import { $, download, imageAmong, lastName, refusals, setIndentedLines } from './dom.js';

let worker = null;
let busy = false;
// The last check's: { image, patch, apply, track }, apply being --apply's
// refusal or null, track a cue sheet's data track's file or null.
let verdict = null;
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
  const imageFiles = [...$('check-image').files];
  const patch = $('check-patch').files[0];
  if (imageFiles.length === 0 || !patch) {
    const input = imageFiles.length > 0 ? $('check-patch') : $('check-image');
    showRefusal(imageFiles.length > 0 ? 'Choose the patch.' : 'Choose the image.', input);
    input.focus();
    return null;
  }
  const image = imageAmong(imageFiles);
  if (!image) {
    showRefusal('Choose one image, or one .cue sheet with its track files.', $('check-image'));
    return null;
  }
  for (const file of [...imageFiles, patch]) void (file.size + file.lastModified);  // taken as they are now
  return { image, imageFiles, patch };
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
  if (verdict) Object.assign(verdict, { apply: result.apply, track: result.image });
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

// "game.bin" gives "game (patched).bin". A cue sheet's result is its data
// track's file, named after it once a check has found it ("Game (Track
// 1).bin"), else after the sheet ("Game.cue" gives "Game (patched).bin").
function patchedName(image, track) {
  let name = image.name;
  if (/\.cue$/i.test(name)) name = track ? lastName(track) : name.slice(0, -4) + '.bin';
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) + ' (patched)' + name.slice(dot) : name + ' (patched)';
}

const canPickFile = () => typeof window.showSaveFilePicker === 'function';

async function apply() {
  if (busy) return;
  const files = chosenFiles();
  if (!files) return;
  // A check of these files that --apply would refuse: said at once,
  // before a file is picked to be written.
  const known = verdict && verdict.image === files.image && verdict.patch === files.patch ? verdict : null;
  if (known && known.apply) {
    showRefusal(known.apply.message, $('apply'));
    return;
  }
  startCheckWorker();
  let handle = null;
  let name = patchedName(files.image, known && known.track);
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
    // The image's files (a cue sheet and its .bin files) go in together.
    const files = [...event.dataTransfer.files];
    for (const [input, taken] of [[$('check-patch'), files.filter((f) => /\.ppf$/i.test(f.name)).slice(-1)],
      [$('check-image'), files.filter((f) => !/\.ppf$/i.test(f.name))]]) {
      if (taken.length === 0) continue;
      const chosen = new DataTransfer();
      for (const file of taken) chosen.items.add(file);
      input.files = chosen.files;
      input.dispatchEvent(new Event('change'));
    }
  }, true);
  $('check').addEventListener('click', check);
  $('apply').addEventListener('click', apply);
}
