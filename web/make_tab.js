// The make tab's patch: the description and file_id.diz, the options of
// files that grow, "Make patch", and what was made, with its strip.
import { $, download, setUnbrokenText } from './dom.js';
import { state, ask, clearRefusal, controlOf, refusedHere, setBusy, showProgress, showRefusal } from './make_state.js';
import { renderStrip } from './strip.js';

const encoder = new TextEncoder();

// The description's UTF-8 bytes, against the engine's limit.
function countDescription() {
  if (state.limits === null) return;
  const bytes = encoder.encode($('description').value).length;
  $('description-count').textContent = bytes + ' of ' + state.limits.description + ' bytes';
  $('description-count').classList.toggle('over', bytes > state.limits.description);
}

// The worker has started: the engine's limits, also for scripts that
// drive the page.
export function started(limits) {
  state.limits = limits;
  window.discgraft.limits = limits;
  $('description-limit').textContent = '(at most ' + limits.description + ' bytes)';
  countDescription();
}

function dizOfPage() {
  if (state.dizBytes !== null) return state.dizBytes;
  return $('diz').value === '' ? null : encoder.encode($('diz').value);
}

// The ISO paths of a box, one a line; blank lines don't count.
function pathsOf(box) {
  return box.value.split('\n').map((line) => line.trim()).filter((line) => line !== '');
}

function growthOfPage() {
  return { move: $('move').checked, relink: $('relink').checked, room: pathsOf($('room')), scan: pathsOf($('scan')) };
}

function makePatch() {
  if (state.busy) return;
  clearRefusal();
  if (state.limits && state.chosen.length > state.limits.replacements) {
    refusedHere(state.limits.too_many, $('make'));
    return;
  }
  const missing = state.chosen.find((c) => c.input.files.length === 0);
  if (missing) {
    refusedHere('Choose the new file for ' + missing.row.path + '.', missing.input);
    missing.input.focus();
    return;
  }
  state.job = { name: state.patchName, sectors: state.sectors, chosen: state.chosen.slice() };
  setBusy(true);
  showResult(null);
  showProgress('Rebuilding the sectors', 0, $('make'));
  ask({
    type: 'patch',
    name: state.job.name,
    description: $('description').value,
    diz: dizOfPage(),
    growth: growthOfPage(),
    replacements: state.job.chosen.map((c) => ({
      entry: c.row.entry, path: c.row.path, file: c.input.files[0], shown: c.from,
    })),
  });
}

// The last patch, right after "Make patch": what was made, a button to
// download it again, the strip and the summary. null hides them.
export function showResult(made) {
  state.made = made;
  $('result').hidden = made === null;
  $('result-section').hidden = made === null;
  if (made === null) return;
  $('made').textContent = 'Made ' + made.name + ' (' + made.blob.size + ' bytes).';
}

// The answer belongs to the job as it was asked for; the download comes
// first, before anything on the page could go wrong.
export function patched({ result, bytes }) {
  const job = state.job;
  state.job = null;
  setBusy(false);
  showProgress('', null);
  if (result.refused) {
    const control = controlOf(result.refused, job.chosen);
    showRefusal(result.refused.message, control);
    // A file that can't be read is unchosen: the browser tells of a file
    // chosen again only when it differs from the one its input holds.
    if (result.refused.unreadable && control.type === 'file') control.value = '';
    return;
  }
  const made = { blob: new Blob([bytes], { type: 'application/octet-stream' }), name: job.name };
  download(made.blob, made.name);
  setUnbrokenText($('summary'), result.summary.replace(/^\n+/, ''));
  renderStrip(result.marks, result.first_lba, job);
  showResult(made);
  // What was made, in view and focused, where the keyboard goes on from.
  $('made').focus({ preventScroll: true });
  $('result').scrollIntoView({ block: 'nearest' });
}

export function setUpMakeTab() {
  $('description').addEventListener('input', countDescription);
  $('diz').addEventListener('input', () => { state.dizBytes = null; });
  $('diz-file').addEventListener('change', async () => {
    const file = $('diz-file').files[0];
    if (!file) return;
    state.dizBytes = new Uint8Array(await file.arrayBuffer());
    $('diz').value = new TextDecoder().decode(state.dizBytes);
  });
  $('make').addEventListener('click', makePatch);
  $('download-again').addEventListener('click', () => {
    if (state.made) download(state.made.blob, state.made.name);
  });
}
