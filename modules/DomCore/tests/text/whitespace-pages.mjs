// Writes whitespace.json: the white-space pages record.mjs records (node record.mjs --pages whitespace)
// into chromium-whitespace.json. A table of widths by texts under `white-space: pre-wrap` (boxes
// narrower than a word, than a space run, than one letter; spaces at a break; tabs; preserved line
// breaks), each text's runs in spans so that every run's client rectangles are recorded; then
// spans whose only text collapses away (between words, at a line's start and end, beside a
// preserved break, empty, under `pre-line`) in boxes wide and narrow.
//
//   node whitespace-pages.mjs
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const base = 'body { margin: 8px } div { margin: 0 0 6px; background: #eee }';
const escape = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;');
// A text as runs: each run of letters, spaces or tabs in its own span.
const spans = (text) => text.split(/(\n)/).map((line) => (line === '\n' ? '\n'
  : line.split(/( +|\t+)/).filter((run) => run !== '').map((run) => `<span>${escape(run)}</span>`).join(''))).join('');

const widths = [1, 5, 9, 24, 40, 72];
const texts = [
  ['word', 'breakable'],
  ['words', 'ab cd ef'],
  ['space-run', 'a      b'],
  ['spaces-at-break', 'abc    defgh    ij'],
  ['leading', '   lead'],
  ['trailing', 'trail     '],
  ['only-spaces', '        '],
  ['tabs', 'a\tbc\t\td'],
  ['tab-start', '\tx\ty'],
  ['newlines', 'a  \n  b\n\nc'],
  ['wide-letters', 'WWW MMM'],
];
const table = [];
for (const [textName, text] of texts) {
  table.push({
    name: `pre-wrap-${textName}`,
    css: `${base} div { white-space: pre-wrap; font-size: 16px; tab-size: 4 }`,
    body: widths.map((w) => `<div style="width:${w}px">${spans(text)}</div>`).join(''),
  });
}
// The same texts as one text node each, so the break rules meet no inline boundary.
table.push({
  name: 'pre-wrap-plain-texts',
  css: `${base} div { white-space: pre-wrap; font-size: 16px; tab-size: 4 }`,
  body: texts.map(([, text]) => widths.map((w) => `<div style="width:${w}px">${escape(text)}</div>`).join('')).join(''),
});

// Spans whose text collapses away; each case in a wide and a narrow box.
const collapsed = [
  ['between-words', 'one<span class="c"> </span>two'],
  ['between-spaces', 'one <span class="c"> </span> two'],
  ['several-spaces', 'one<span class="c">   </span>two'],
  ['at-start', '<span class="c"> </span>one two'],
  ['at-end', 'one two<span class="c"> </span>'],
  ['empty', 'one<span class="c"></span> two'],
  ['line-break-only', 'one<span class="c">\n</span>two'],
  ['around-a-break', 'one <span class="c"> </span><br><span class="c"> </span> two'],
  ['at-a-wrap', 'alpha beta<span class="c"> </span>gamma delta epsilon'],
  ['nested', 'one<span class="c"> <b class="c"> </b> </span>two'],
  ['before-a-block', 'one <span class="c"> </span><p style="margin:0">two</p>'],
];
for (const [name, body] of collapsed) {
  table.push({
    name: `collapsed-${name}`,
    css: `${base} .c { background: #f80 }`,
    body: [200, 48].map((w) => `<div style="width:${w}px">${body}</div>`).join(''),
  });
}
table.push({
  name: 'collapsed-pre-line',
  css: `${base} div { white-space: pre-line } .c { background: #f80 }`,
  body: [200, 48].map((w) => collapsed.slice(0, 9).map(([, body]) => `<div style="width:${w}px">${body}</div>`).join('')).join(''),
});
table.push({
  name: 'collapsed-pre-line-breaks',
  css: `${base} div { white-space: pre-line } .c { background: #f80 }`,
  body: [200, 48].map((w) => [
    'one<span class="c">  \n  </span>two',
    'one  <span class="c">\n</span>  two',
    '<span class="c">\n</span>one',
    'one<span class="c">\n\n</span>two',
    'one two three<span class="c">   </span>\nfour',
  ].map((body) => `<div style="width:${w}px">${body}</div>`).join('')).join(''),
});

writeFileSync(join(here, 'whitespace.json'), JSON.stringify({
  note: 'White-space pages (written by whitespace-pages.mjs; record with node record.mjs --pages whitespace).',
  height: 600,
  pages: table.map((p) => ({ width: 420, ...p })),
}, null, 1) + '\n');
