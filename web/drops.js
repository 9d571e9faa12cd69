// Files dropped on the make tab: the image's, or a folder of new files.
import { $ } from './dom.js';
import { state, clearRefusal, refusedHere } from './make_state.js';
import { chooseImage } from './image_input.js';
import { chooseFolder, filesUnder } from './folder_match.js';

export function setUpDrops() {
  document.addEventListener('dragover', (event) => {
    if (!event.dataTransfer.types.includes('Files')) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = state.busy ? 'none' : 'copy';
  });

  document.addEventListener('drop', (event) => {
    if (!event.dataTransfer.types.includes('Files')) return;
    event.preventDefault();
    if (state.busy) return;
    // What was dropped can be read only while the event lasts.
    const items = [...event.dataTransfer.items].filter((i) => i.kind === 'file')
      .map((i) => ({ entry: i.webkitGetAsEntry ? i.webkitGetAsEntry() : null, file: i.getAsFile() }));
    const folders = items.filter((i) => i.entry && i.entry.isDirectory);
    if (folders.length === 0) {
      const files = items.map((i) => i.file).filter(Boolean);
      const chosen = new DataTransfer();
      for (const file of files) chosen.items.add(file);
      $('image').files = chosen.files;
      chooseImage(files);
      return;
    }
    const control = state.rows.length > 0 ? $('tree-pick') : $('image');
    if (items.length > 1) {
      clearRefusal();
      refusedHere('Drop one folder at a time, or the image\'s files.', control);
      return;
    }
    const { name } = folders[0].entry;
    filesUnder(folders[0].entry, name + '/').then((files) => chooseFolder(name, files), () => {
      clearRefusal();
      refusedHere('Can\'t read folder ' + name + '!', control);
    });
  });
}
