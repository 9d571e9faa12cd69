// The make tab's strip of the whole disc, with a mark where the patch
// writes each new file, and the key that lists them.
import { $, count, setUnbrokenText } from './dom.js';

// A mark is at least 4 px wide (as the stylesheet has it), and one at
// the disc's end stays on the strip.
function placeMark(mark, first, end, sectors) {
  mark.style.left = 'min(' + (100 * first / sectors) + '%, calc(100% - 4px))';
  mark.style.width = (100 * Math.max(end - first, 1) / sectors) + '%';
}

// What a file's key item counts: its sectors rewritten, with those of its
// directory records among them said so.
function rewrittenText(rewritten, records) {
  const text = count(rewritten, 'sector') + ' rewritten';
  if (records === 0) return text;
  return text + ', including its ' + (records === 1 ? 'directory sector' : records + ' directory sectors');
}

// One numbered mark for each file of the job on a strip of the whole
// image, and a key that lists them in the same order, with those numbers.
// The marks count sectors from the image's first; the LBAs shown are the
// disc's, as the summary's are.
export function renderStrip(marks, firstLba, { chosen, sectors }) {
  const strip = $('strip');
  const key = $('strip-key');
  strip.replaceChildren();
  key.replaceChildren();
  marks.forEach(([first, end, rewritten, records], i) => {
    const path = chosen[i].row.path;
    const mark = document.createElement('span');
    mark.className = 'mark';
    placeMark(mark, first, end, sectors);
    const [from, to] = [firstLba + first, firstLba + end - 1];
    mark.title = (i + 1) + '. ' + path + ': LBA ' + from + ' to ' + to;
    // The mark's number, that of its item in the key, under it; on the
    // strip's right half it ends at the mark's right edge.
    const number = document.createElement('span');
    number.className = 'mark-number' + (2 * first > sectors ? ' from-right' : '');
    number.textContent = String(i + 1);
    mark.append(number);
    strip.append(mark);
    const item = document.createElement('li');
    const span = to > from ? 'LBA ' + from + '–' + to : 'LBA ' + from;
    setUnbrokenText(item, path + ': ' + span + ', ' + rewrittenText(rewritten, records));
    key.append(item);
  });
  $('strip-ends').textContent = 'LBA ' + firstLba + ' at the left to LBA ' + (firstLba + sectors - 1) +
    ' at the right';
  strip.setAttribute('aria-label', 'The disc\'s ' + sectors + ' sectors, with the new files\' sectors marked');
}
