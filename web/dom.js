// What the page's modules share: its elements by id, counts in words, the
// files as they were chosen, downloads, and refusals beside a control.

export const $ = (id) => document.getElementById(id);

export const count = (n, noun) => n + ' ' + noun + (n === 1 ? '' : 's');

export const lastName = (path) => path.slice(path.lastIndexOf('/') + 1);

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
// after the control it is about (a box to tick: after the row that holds
// it and its label), which is marked invalid until they are cleared.
export function refusals(errorId, scope) {
  return {
    show(message, control) {
      const error = $(errorId);
      error.textContent = message.trim();
      error.hidden = false;
      (control.closest('.check') || control).insertAdjacentElement('afterend', error);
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
