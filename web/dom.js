// What the page's modules share: its elements by id, counts in words, the
// files as they were chosen, downloads, and refusals beside a control.

export const $ = (id) => document.getElementById(id);

export const count = (n, noun) => n + ' ' + noun + (n === 1 ? '' : 's');

export const lastName = (path) => path.slice(path.lastIndexOf('/') + 1);

// The image among the files chosen: the one file, or the one cue sheet
// among several, which finds its track files among the others.
export function imageAmong(files) {
  if (files.length === 1) return files[0];
  const sheets = files.filter((f) => /\.cue$/i.test(f.name));
  return sheets.length === 1 ? sheets[0] : null;
}

// The browser takes a chosen file's size and date when they are first
// asked for, and from then on refuses to read it once it has changed or
// gone. Asked for at once, a file edited or removed after it was chosen
// can't be read (the worker reports it so) instead of passing as another
// file, or as an empty one.
export function pin(file) {
  if (file) void (file.size + file.lastModified);
  return file;
}

export function download(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// The refusals of one tab, in its element errorId: a refusal sits right
// after the control it is about (a box to tick, or a picker's button:
// after the row that holds it), which is marked invalid until they are
// cleared.
export function refusals(errorId, scope) {
  return {
    show(message, control) {
      const error = $(errorId);
      error.textContent = message.trim();
      error.hidden = false;
      (control.closest('.check, .picker') || control).insertAdjacentElement('afterend', error);
      control.setAttribute('aria-invalid', 'true');
      control.setAttribute('aria-errormessage', errorId);
    },
    clear() {
      $(errorId).hidden = true;
      $(errorId).textContent = '';
      for (const el of scope().querySelectorAll('[aria-invalid]')) {
        el.removeAttribute('aria-invalid');
        el.removeAttribute('aria-errormessage');
      }
    },
  };
}

// Text in el with each word that holds a hyphen or a dash kept on one line
// ("32-bit", "LBA 62–67", "--move"): such words are spans that don't
// break, everything else breaks between words as the element has it.
export function setUnbrokenText(el, text) {
  const parts = [];
  let at = 0;
  for (const word of text.matchAll(/\S*[-‐‑–]\S*/g)) {
    if (word.index > at) parts.push(text.slice(at, word.index));
    const span = document.createElement('span');
    span.className = 'unbroken';
    span.textContent = word[0];
    parts.push(span);
    at = word.index + word[0].length;
  }
  if (at < text.length) parts.push(text.slice(at));
  el.replaceChildren(...parts);
}

// Preformatted lines that keep their indentation when they wrap: each line
// is a block of its own, its leading spaces kept in the text (so that the
// element's text is the lines as given) and its wrapped rest indented as
// far as they reach.
export function setIndentedLines(el, text) {
  const lines = text.split(/(?<=\n)/);
  el.replaceChildren(...lines.map((line) => {
    const span = document.createElement('span');
    span.className = 'line';
    span.style.setProperty('--indent', String(/^ */.exec(line)[0].length));
    setUnbrokenText(span, line);
    return span;
  }));
}
