// The make tab's table of the disc's files: sorted by a column's button,
// filtered by name, a box in each row to tick the file to replace.
import { $ } from './dom.js';
import { state } from './make_state.js';
import { toggleChosen } from './new_files.js';

function compareRows(a, b) {
  const { key, up } = state.sort;
  const x = a[key];
  const y = b[key];
  const order = typeof x === 'number' ? x - y : String(x).localeCompare(String(y));
  return (up ? 1 : -1) * (order || a.lba - b.lba || a.path.localeCompare(b.path));
}

function cell(text, className) {
  const td = document.createElement('td');
  td.textContent = text;
  if (className) td.className = className;
  return td;
}

// A row stays in view while its path holds the filter's text, in any case.
function filteredOut(path) {
  const filter = $('filter').value.trim().toLowerCase();
  return filter !== '' && !path.toLowerCase().includes(filter);
}

export function renderTable() {
  const body = $('files').tBodies[0];
  const rows = state.rows.slice().sort(compareRows);
  const fragment = document.createDocumentFragment();
  for (const row of rows) {
    const tr = document.createElement('tr');
    tr.dataset.path = row.path;
    tr.hidden = filteredOut(row.path);
    const pick = document.createElement('input');
    pick.type = 'checkbox';
    pick.checked = state.chosen.some((c) => c.row === row);
    pick.disabled = state.busy;
    pick.setAttribute('aria-label', 'Replace ' + row.path);
    pick.addEventListener('change', () => {
      if (state.busy) pick.checked = !pick.checked;  // disabled then; the patch keeps what was asked for
      else toggleChosen(row, pick.checked);
    });
    const td = document.createElement('td');
    td.append(pick);
    tr.append(td, cell(row.path, 'path'), cell(row.lba, 'number'), cell(row.offset, 'number'),
      cell(row.size, 'number'), cell(row.sectors, 'number'), cell(row.room, 'number'), cell(row.form));
    fragment.append(tr);
  }
  body.replaceChildren(fragment);
  for (const th of $('files').tHead.rows[0].cells) {
    const button = th.querySelector('button');
    if (!button) continue;
    if (button.dataset.sort === state.sort.key) th.setAttribute('aria-sort', state.sort.up ? 'ascending' : 'descending');
    else th.removeAttribute('aria-sort');
  }
}

export function setUpFileTable() {
  $('filter').addEventListener('input', () => {
    for (const tr of $('files').tBodies[0].rows) tr.hidden = filteredOut(tr.dataset.path);
  });

  $('files').tHead.addEventListener('click', (event) => {
    const button = event.target.closest('button[data-sort]');
    if (!button) return;
    const key = button.dataset.sort;
    state.sort = { key, up: state.sort.key === key ? !state.sort.up : true };
    renderTable();
  });
}
