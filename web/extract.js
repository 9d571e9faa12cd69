// The make tab's "Extract files": the listed image's files as the command
// line's -x writes them, from the engine's extraction in the worker. Where
// the browser lets the page write into a folder (showDirectoryPicker), they
// go into the folder the user picks; elsewhere they come as a .zip.
import { $, download, setIndentedLines } from './dom.js';
import { state, ask, clearRefusal, refusedHere, setBusy, showProgress, showRefusal } from './make_state.js';

const canPickFolder = () => typeof window.showDirectoryPicker === 'function';

// "game.bin" and "game.cue" give "game.zip".
function zipName(image) {
  const dot = image.name.lastIndexOf('.');
  return (dot > 0 ? image.name.slice(0, dot) : image.name) + '.zip';
}

let pending = null;  // the extraction asked for: { folder, zip }

async function extractFiles() {
  if (state.busy || state.rows.length === 0) return;
  clearRefusal();
  $('extract-summary').hidden = true;
  let handle = null;
  let folder = zipName(state.image);
  if (canPickFolder()) {
    try {
      handle = await window.showDirectoryPicker({ mode: 'readwrite' });
    } catch (e) {
      $('extract-status').textContent = e && e.name === 'AbortError' ? 'Nothing extracted.' : '';
      if (!e || e.name !== 'AbortError') refusedHere('No folder to extract into: ' + (e && e.message), $('extract'));
      return;
    }
    folder = handle.name;
  }
  pending = { folder, zip: handle === null };
  setBusy(true);
  $('extract').disabled = true;
  $('extract-status').textContent = 'Extracting the files of ' + state.image.name + '…';
  showProgress('Extracting the files', 0, $('extract-row'));
  ask({ type: 'extract', name: state.image.name, handle, folder });
}

// The summary of -x, the zip downloaded; or the refusal beside the button.
export function extracted({ result, zip }) {
  const job = pending;
  pending = null;
  setBusy(false);
  $('extract').disabled = false;
  showProgress('', null);
  $('extract-status').textContent = '';
  if (result.summary) {
    setIndentedLines($('extract-summary'), result.summary.replace(/^\n+/, ''));
    $('extract-summary').hidden = false;
  }
  if (result.refused) {
    showRefusal(result.refused.message, $('extract'));
    return;
  }
  if (zip) download(zip, job.folder);
  $('extract-status').textContent = (job.zip ? 'Files written into ' + job.folder + ', downloaded.'
    : 'Files written into the folder ' + job.folder + '.');
}

// Shown once an image is listed, hidden while none is.
export function showExtract(listedImage) {
  $('extract-row').hidden = !listedImage;
  if (!listedImage) {
    $('extract-status').textContent = '';
    $('extract-summary').hidden = true;
  }
}

export function setUpExtract() {
  $('extract').addEventListener('click', extractFiles);
}
