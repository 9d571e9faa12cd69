// The make tab's chosen files: one file input for each file ticked in the
// table, or taken from a folder, with what the new file may hold.
import { $, count, pin, setUnbrokenText } from './dom.js';
import { state, clearRefusal } from './make_state.js';

export function toggleChosen(row, on) {
  clearRefusal();
  if (on) {
    const input = document.createElement('input');
    input.type = 'file';
    input.dataset.path = row.path;
    const chosen = { row, input, from: null };
    input.addEventListener('change', () => {
      pin(input.files[0]);
      chosen.from = null;
      clearRefusal();
      renderNewFiles();
    });
    state.chosen.push(chosen);
  } else {
    state.chosen = state.chosen.filter((c) => c.row !== row);
  }
  renderNewFiles();
}

// A row ticked, or kept ticked, with a file of a folder (from names it
// there) as its new file.
export function chooseFrom(row, file, from) {
  if (!state.chosen.some((c) => c.row === row)) toggleChosen(row, true);
  const chosen = state.chosen.find((c) => c.row === row);
  const files = new DataTransfer();
  files.items.add(file);
  chosen.input.files = files.files;
  chosen.from = from;
}

// One chosen file: #newfile; several: #newfile-1, #newfile-2, … in the
// order they were ticked. The inputs keep the files picked in them.
export function renderNewFiles() {
  const box = $('newfiles');
  const error = $('error');
  if (box.contains(error)) box.after(error);
  const single = state.chosen.length === 1;
  box.replaceChildren(...state.chosen.map(({ row, input, from }, i) => {
    input.id = single ? 'newfile' : 'newfile-' + (i + 1);
    const label = document.createElement('label');
    label.htmlFor = input.id;
    // A file with Form 2 sectors takes whole sectors, as -l tells.
    const holds = row.whole_sector_size > 0
      ? count(row.sectors, 'sector') + ': ' + row.whole_sector_size + ' bytes in 2336-byte sectors, or raw 2352-byte ones'
      : row.size + ' bytes, ' + count(row.sectors, 'sector');
    setUnbrokenText(label, 'New file for ' + row.path + ' (' + holds + ')' + (from === null ? '' : ': ' + from));
    const field = document.createElement('div');
    field.className = 'field';
    field.append(label, input);
    return field;
  }));
  $('patch-section').hidden = state.chosen.length === 0;
}
