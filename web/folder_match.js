// The make tab's folder of new files, matched to the disc's paths as the
// command line's -R matches one: each changed file is ticked with its new
// file, the same are skipped, the ones with no path on the disc refused.
import { $, count, pin } from './dom.js';
import { state, ask, clearRefusal, refusedHere, setBusy, showProgress, showRefusal } from './make_state.js';
import { renderTable } from './file_table.js';
import { chooseFrom, renderNewFiles } from './new_files.js';

// Its files, at their paths from the folder's own name on.
export async function filesUnder(folder, prefix) {
  const found = [];
  const reader = folder.createReader();
  for (;;) {
    const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    if (batch.length === 0) return found;
    for (const entry of batch) {
      if (entry.isDirectory) found.push(...await filesUnder(entry, prefix + entry.name + '/'));
      else found.push({ path: prefix + entry.name, file: await new Promise((resolve, reject) => entry.file(resolve, reject)) });
    }
  }
}

// Where the input is, the folder chosen last: its name and its files.
function showChosen(text) {
  $('tree-chosen').textContent = text;
}

export function chooseFolder(name, files) {
  clearRefusal();
  if (state.rows.length === 0) {
    refusedHere('Choose the image first: a folder\'s files are matched to its paths.', $('image'));
    return;
  }
  files.forEach(({ file }) => pin(file));
  showChosen(name + ': ' + count(files.length, 'file'));
  if (files.length === 0) {
    renderFolder({ name, files, result: { matches: [], no_path: '' } });
    return;
  }
  state.folder = { name, files };
  setBusy(true);
  showProgress('Comparing the folder with the image', 0);
  ask({ type: 'tree', name, files });
}

// Each file the image has a file for and that differs from it is ticked
// with it as its new file; the same are skipped, the others refused.
export function matched({ result }) {
  const folder = state.folder;
  state.folder = null;
  setBusy(false);
  showProgress('', null);
  if (result.refused) {
    showRefusal(result.refused.message, result.refused.control === 'image' ? $('image') : $('tree-pick'));
    return;
  }
  const fileAt = new Map(folder.files.map(({ path, file }) => [path, file]));
  for (const m of result.matches) {
    const row = state.rows.find((r) => r.entry === m.entry);
    if (m.entry >= 0 && !m.same && row) chooseFrom(row, fileAt.get(m.name), m.name);
  }
  renderFolder({ ...folder, result });
  renderTable();
  renderNewFiles();
}

// What the folder gave: its counts as the command line's summary has
// them, the files with no path on the disc, and the names passed over
// (what file managers add, names that are no regular files).
export function renderFolder(folder) {
  const refused = $('tree-refused');
  refused.hidden = true;
  $('tree-passed').hidden = true;
  $('tree-status').textContent = '';
  if (folder === null) {
    showChosen('No folder chosen');
    return;
  }
  const { matches } = folder.result;
  const noPath = matches.filter((m) => m.entry < 0);
  const compared = matches.length - noPath.length;
  const same = matches.filter((m) => m.entry >= 0 && m.same).length;
  $('tree-status').textContent = 'Folder ' + folder.name + ': ' + count(compared, 'file') + ' compared, ' +
    (compared - same) + ' changed and ticked, ' + same + ' the same and skipped' +
    (noPath.length > 0 ? '; ' + count(noPath.length, 'file') + ' refused.' : '.');
  refused.querySelector('p').textContent = folder.result.no_path.trim();
  refused.querySelector('ul').replaceChildren(...noPath.map((m) => {
    const item = document.createElement('li');
    item.textContent = m.name;
    return item;
  }));
  refused.hidden = noPath.length === 0;
  const passed = (folder.result.passed_over || '').replace(/^\n+|\n+$/g, '');
  $('tree-passed').textContent = passed;
  $('tree-passed').hidden = passed === '';
}

export function setUpFolderInput() {
  $('tree-pick').addEventListener('click', () => $('tree').click());
  $('tree').addEventListener('change', () => {
    const files = [...$('tree').files].map((file) => ({ path: file.webkitRelativePath || file.name, file }));
    $('tree').value = '';  // the same folder chosen again is matched again, as it is then
    if (files.length > 0) chooseFolder(files[0].path.split('/')[0], files);
  });
}
