// Writes inline-edges.json: the pages of paragraphs with inline edges that record.mjs records
// (node record.mjs --pages inline-edges) into chromium-inline-edges.json. Paragraphs in several
// scripts whose inlines carry margins, borders and padding (in px and ems, negative margins,
// vertical edges, nested inlines, a larger font, a relatively positioned one), each long
// enough to wrap so that inlines cross lines, every page at a wide and a narrow viewport; the
// client rectangles of every inline are recorded.
//
//   node inline-edge-pages.mjs
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const base = 'body { margin: 8px } p { margin: 0 0 6px; background: #eee }';
const texts = [
  ['latin', 'the quick brown fox jumps over the lazy dog', 'and keeps running past the river bank'],
  ['greek', 'ξεσκεπάζω την ψυχοφθόρα βδελυγμία', 'και γράφω λίγες λέξεις ακόμη εδώ'],
  ['cyrillic', 'съешь же ещё этих мягких французских булок', 'да выпей чаю у открытого окна'],
  ['armenian', 'բարեւ աշխարհ ինչպես ես այսօր', 'ես լավ եմ շնորհակալություն'],
  ['georgian', 'გამარჯობა მსოფლიო როგორ ხარ დღეს', 'კარგად ვარ გმადლობთ'],
];
// Each paragraph: text, an inline with edges around a text long enough to wrap, more text.
// (Short enough that the narrow page stays within the frame's height: no scroll bar takes its width.)
const paragraphs = (open, close, count) => texts.slice(0, count).map(([, a, b]) => `<p>${a} ${open}${b}${close} ${b}</p>`).join('');
const cases = [
  ['margins-px', '.e { margin: 0 7px }', '<b class="e">', '</b>'],
  ['borders-padding', '.e { border: 2px solid #357; padding: 0 5px }', '<span class="e">', '</span>'],
  ['sides-apart', '.e { margin-left: 3px; border-left: 4px solid #a33; padding-right: 9px; border-right: 1px solid #33a }',
    '<span class="e">', '</span>'],
  ['ems', '.e { margin: 0 0.6em; padding-left: 0.3em; border-right: 0.25em solid #575 }', '<i class="e">', '</i>'],
  ['negative-margin', '.e { margin: 0 -5px 0 -3px; padding: 0 6px; border: 1px solid #999 }', '<span class="e">', '</span>'],
  ['vertical-edges', '.e { padding: 4px 3px; border: 3px solid #c60; margin: 6px 2px }', '<span class="e">', '</span>'],
  ['nested', '.e { margin: 0 4px; padding: 0 3px; border: 1px solid #246 } .f { margin: 0 5px; border-left: 2px solid #642 }',
    '<span class="e">one <em class="f">', '</em> two</span>'],
  ['relative', '.e { position: relative; left: 3px; top: -2px; margin: 0 6px; padding: 0 2px; border: 1px solid #080 }',
    '<span class="e">', '</span>'],
  // Taller lines: the first four scripts keep the narrow page within the frame.
  ['larger-font', '.g { font-size: 20px; padding: 0 4px; margin: 0 3px }', '<span class="g">', '</span>', 4],
];
const table = [];
for (const [name, css, open, close, count = texts.length] of cases) {
  for (const width of [420, 240]) {
    table.push({ width, name: `${name}-${width}`, css: `${base} ${css}`, body: paragraphs(open, close, count) });
  }
}

writeFileSync(join(here, 'inline-edges.json'), JSON.stringify({
  note: 'Inline edge pages (written by inline-edge-pages.mjs; record with node record.mjs --pages inline-edges).',
  height: 600,
  pages: table,
}, null, 1) + '\n');
