// Which face a family list names, as the machine's fontconfig configuration and the browser's
// generic-family rules decide it: canvas measureText widths and the widths of DOM spans for the
// same lists. Installed, aliased (fontconfig's substitution rules), unknown and generic families,
// lists with fallbacks, quoted and unquoted, in other cases. Recorded by record.mjs into
// expectations/canvas2d-families.json; the runtime runs them over the machine's fonts.
//# case family-canvas-widths
const ctx = canvasOf(4, 4).getContext('2d');
const text = 'Hello, World 0123 iiii WWWW';
for (const family of ['"DejaVu Sans"', '"DejaVu Serif"', '"DejaVu Sans Mono"', '"Liberation Sans"', '"Liberation Serif"',
  '"Liberation Mono"', '"Noto Sans"', 'Courier', '"Courier New"', 'Helvetica', 'Arial', 'Times', '"Times New Roman"',
  'Cousine', 'Arimo', 'Tinos', 'Consolas', 'Verdana', 'Georgia', '"Comic Sans MS"', 'Impact', '"Lucida Console"', 'Menlo',
  '"No Such Family"', 'Xyzzy', 'serif', 'sans-serif', 'monospace', 'cursive', 'fantasy', 'system-ui', 'ui-monospace',
  'ui-sans-serif', 'ui-serif', 'math', 'fangsong', '"No Such Family", monospace', 'Courier, monospace',
  'Xyzzy, Helvetica, sans-serif', '"Liberation Serif", sans-serif', 'monospace, serif', 'Xyzzy, cursive',
  '"monospace"', "'serif'", 'COURIER', 'courier', 'MONOSPACE', 'Sans-Serif', '"dejavu sans"',
  'HELVETICA', 'DejaVu Sans', 'Liberation   Mono', '"sans-serif"', "'sans-serif'", '"Sans-Serif"', '"cursive"',
  '"system-ui"', '"ui-monospace"', '"sans-serif", monospace', '"SYSTEM-UI"']) {
  ctx.font = '20px ' + family;
  metrics(family, [ctx.measureText(text).width]);
}
//# case family-canvas-sizes
// Sizes in the canvas font shorthand that depend on the family: keywords, ems and percentages
// resolve against the canvas's own font size rules, not a document's monospace default.
const ctx = canvasOf(4, 4).getContext('2d');
for (const font of ['medium monospace', 'medium serif', 'medium "DejaVu Sans Mono"', 'medium "monospace"',
  'medium monospace, serif', 'medium MONOSPACE', 'xx-small monospace', 'x-small monospace', 'small monospace',
  'large monospace', 'x-large monospace', 'xx-large monospace', 'xxx-large monospace', '1em monospace', '1em serif',
  '1.5rem monospace', '100% monospace', '50% monospace', 'larger monospace', 'smaller monospace', '2em Courier',
  '20px monospace', '15.6px monospace', 'larger serif', '19.2px serif', '1.3em serif', '33.3% serif', '0.7rem serif']) {
  ctx.font = font;
  log(font, ctx.font);
  metrics(font, [ctx.measureText('Hello iii WWW').width]);
}
//# case family-dom-sizes
// The same lists on spans of the document: their computed size (a monospace family alone takes
// the smaller monospace default size).
const host = document.createElement('div');
document.body.appendChild(host);
for (const family of ['"DejaVu Sans"', 'Courier', 'serif', 'sans-serif', 'monospace', 'cursive', 'system-ui',
  'ui-monospace', '"No Such Family", monospace', 'Courier, monospace', 'monospace, serif', '"monospace"', 'MONOSPACE',
  ' monospace ']) {
  const span = document.createElement('span');
  span.style.fontFamily = family;
  host.appendChild(span);
  log(family, getComputedStyle(span).fontSize);
}
//# case family-dom-widths
// The same lists on spans of the document: the width of their text.
const host = document.createElement('div');
host.style.cssText = 'position:absolute;left:0;top:0;white-space:pre';
document.body.appendChild(host);
const families = ['"DejaVu Sans"', '"Liberation Mono"', 'Courier', 'Helvetica', 'Times', 'Consolas', '"Comic Sans MS"',
  '"No Such Family"', 'serif', 'sans-serif', 'monospace', 'cursive', 'fantasy', 'system-ui', 'ui-monospace',
  '"No Such Family", monospace', 'Courier, monospace', 'monospace, serif', '"monospace"', 'MONOSPACE', 'COURIER',
  '"sans-serif"', "'sans-serif'", '"sans-serif", monospace', '"system-ui"'];
const spans = families.map((family) => {
  const line = document.createElement('div');
  const span = document.createElement('span');
  span.style.fontFamily = family;
  span.textContent = 'Hello, World 0123 iiii WWWW';
  line.appendChild(span);
  host.appendChild(line);
  return span;
});
for (let i = 0; i < families.length; i++) {
  metrics(families[i], [spans[i].getBoundingClientRect().width]);
}
//# case family-dom-size-widths
// The default face on spans of the document at sizes between whole pixels, and as small capitals
// (drawn at 0.7 of the size) where that falls between whole pixels: the width of their text.
const host = document.createElement('div');
host.style.cssText = 'position:absolute;left:0;top:0;white-space:pre;font-family:"DejaVu Sans"';
document.body.appendChild(host);
const cases = [['15.4px', 'normal'], ['13.5px', 'normal'], ['17.25px', 'normal'], ['16px', 'small-caps'],
  ['21px', 'small-caps'], ['22px', 'small-caps'], ['24px', 'small-caps'], ['25px', 'small-caps'], ['30px', 'all-small-caps']];
const spans = cases.map(([size, caps]) => {
  const line = document.createElement('div');
  const span = document.createElement('span');
  span.style.fontSize = size;
  span.style.fontVariantCaps = caps;
  span.textContent = 'Hello, World 0123 iiii WWWW';
  line.appendChild(span);
  host.appendChild(line);
  return span;
});
for (let i = 0; i < cases.length; i++) {
  metrics(cases[i].join(' '), [spans[i].getBoundingClientRect().width]);
}
//# case family-emoji
// The colour emoji face by its name and by the emoji family: what it covers (digits, a space, the
// pictures) and what falls to the next family, on canvas and on the page.
const ctx = canvasOf(4, 4).getContext('2d');
const host = document.createElement('div');
host.style.cssText = 'position:absolute;left:0;top:0;white-space:pre';
document.body.appendChild(host);
// Sizes off the face's strike show how its advances are rounded.
for (const size of [20, 13, 17, 31, 43.5]) {
  for (const family of ['"Noto Color Emoji"', 'emoji', '"emoji"', 'emoji, monospace']) {
    for (const text of ['0123', ' ', '\u{1F600}', '\u{1F600}\u{1F44D}\u{1F3FD}', 'Hello', 'W']) {
      ctx.font = size + 'px ' + family;
      const span = document.createElement('span');
      span.style.font = size + 'px ' + family;
      span.textContent = text;
      host.replaceChildren(span);
      metrics((size === 20 ? '' : size + 'px ') + family + ' ' + text,
        [ctx.measureText(text).width, span.getBoundingClientRect().width]);
    }
  }
}
//# case spaces-at-line-end
// An inline's spaces at the end of its line: preserved ones are part of its box, collapsible and
// hanging ones not.
const host = document.createElement('div');
host.style.cssText = 'position:absolute;left:0;top:0;width:120px;font:20px "DejaVu Sans"';
document.body.appendChild(host);
for (const space of ['normal', 'nowrap', 'pre', 'pre-wrap', 'break-spaces', 'pre-line']) {
  host.style.whiteSpace = space;
  for (const text of [' ', 'a ', 'a  ', 'a b', 'a \u00a0']) {
    const span = document.createElement('span');
    span.textContent = text;
    host.replaceChildren(span);
    metrics(space + ' [' + text + ']', [span.getBoundingClientRect().width]);
  }
}
//# case small-caps-lines
// Line boxes of synthesised small capitals beside plain text: the block's height, the span's box
// and the line's width, at normal line height, in faces without small capitals of their own.
const host = document.createElement('div');
host.style.cssText = 'position:absolute;left:0;top:0;white-space:pre';
document.body.appendChild(host);
for (const family of ['"DejaVu Sans"', '"Liberation Serif"', 'monospace']) {
  for (const size of [13, 16, 21, 25, 40]) {
    for (const caps of ['normal', 'small-caps', 'all-small-caps']) {
      for (const text of ['Hello World', 'hello', 'HELLO']) {
        host.style.font = size + 'px ' + family;
        const span = document.createElement('span');
        span.style.fontVariantCaps = caps;
        span.textContent = text;
        host.replaceChildren(span);
        const r = span.getBoundingClientRect();
        metrics([family, size, caps, text].join(' '), [host.getBoundingClientRect().height, r.height, r.width]);
      }
      // The small capitals as the block's own text.
      host.style.fontVariantCaps = caps;
      host.replaceChildren('Hello World');
      metrics([family, size, caps, 'block'].join(' '), [host.getBoundingClientRect().height]);
      host.style.fontVariantCaps = '';
    }
  }
}
