// The make tab's image: the file chosen, or a cue sheet with the files it
// names, listed by the worker into the table of the disc's files.
import { $, imageAmong, lastName, pin } from './dom.js';
import { state, ask, clearRefusal, refusedHere, setBusy, showProgress, showRefusal } from './make_state.js';
import { renderTable } from './file_table.js';
import { renderNewFiles } from './new_files.js';
import { renderFolder } from './folder_match.js';
import { showResult } from './make_tab.js';
import { showExtract } from './extract.js';

export function chooseImage(files) {
  if (files.length === 0) return;
  files.forEach(pin);
  const image = imageAmong(files);
  clearRefusal();
  state.image = image;
  state.imageFiles = files;
  state.rows = [];
  state.chosen = [];
  renderNewFiles();
  renderFolder(null);
  $('applies').hidden = true;
  showExtract(false);
  $('files-section').hidden = true;
  $('patch-section').hidden = true;
  showResult(null);
  $('status').textContent = '';
  if (state.worker === 'unavailable') {
    showRefusal(state.unavailable, $('image'));
    return;
  }
  if (!image) {
    refusedHere('Choose one image, or one .cue sheet with its track files.', $('image'));
    return;
  }
  $('status').textContent = 'Reading ' + image.name + '…';
  showProgress('Reading the image', 0, $('image'));
  setBusy(true);
  ask({ type: 'list', files, name: image.name });
}

// A cue sheet's listing names the file of its data track, which the
// patch applies to and whose sectors the disc's strip shows.
export function listed({ result }) {
  setBusy(false);
  showProgress('', null);
  if (result.refused) {
    $('status').textContent = '';
    showRefusal(result.refused.message, $('image'));
    return;
  }
  state.rows = result.files;
  state.patchName = result.patch;
  const track = result.image === null ? state.image
    : state.imageFiles.find((f) => f.name === lastName(result.image)) || state.image;
  state.sectors = Math.floor(track.size / 2352);
  $('status').textContent = state.image.name + ': ' + state.rows.length + ' files, ' + state.sectors + ' sectors.';
  $('applies').textContent = result.image === null ? '' : 'The patch applies to ' + result.image + ', the data track\'s file.';
  $('applies').hidden = result.image === null;
  $('files-section').hidden = false;
  showExtract(true);
  renderTable();
}

// A worker that can't start answers nothing: the page says so at the
// image, now and whenever an image is chosen.
export function unavailable({ message }) {
  state.worker = 'unavailable';
  state.unavailable = 'The page\'s worker can\'t start: ' + message + '. Reload the page to try again.';
  setBusy(false);
  showProgress('', null);
  $('status').textContent = '';
  showRefusal(state.unavailable, $('image'));
}

export function setUpImageInput() {
  $('image').addEventListener('change', () => chooseImage([...$('image').files]));
}
