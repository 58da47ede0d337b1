// The markup parser's own checks: the generated reference table against its description, the
// parser entry points' errors, and parsing that guest patches of built-ins cannot reach.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadDom } from './fake-bootstrap.mjs';

const here = dirname(fileURLToPath(import.meta.url));
loadDom();

test('every named reference of the description decodes, with and without its semicolon as listed', () => {
  const lines = readFileSync(join(here, '..', '..', 'script', 'markup', 'entities.txt'), 'utf8')
    .split('\n').filter((l) => l && !l.startsWith('#'));
  assert.equal(lines.length, 2125);
  assert.equal(lines.filter((l) => l.endsWith(' legacy')).length, 106);
  const div = document.createElement('div');
  let markup = '';
  let want = '';
  for (const line of lines) {
    const fields = line.split(' ');
    const legacy = fields[fields.length - 1] === 'legacy';
    const text = String.fromCodePoint(...fields.slice(1, legacy ? -1 : undefined).map((h) => parseInt(h, 16)));
    markup += `&${fields[0]};|`;
    want += text + '|';
    if (legacy) { markup += `&${fields[0]} |`; want += text + ' |'; }
  }
  div.innerHTML = markup;
  assert.equal(div.textContent, want);
});

test('DOMParser refuses other MIME types and foreign receivers', () => {
  const parser = new DOMParser();
  assert.throws(() => parser.parseFromString('x', 'text/plain'), { name: 'TypeError', message: 'Invalid DOMParser MIME type' });
  assert.throws(() => parser.parseFromString.call({}, 'x', 'text/html'), { name: 'TypeError', message: 'Illegal invocation' });
  assert.throws(() => parser.parseFromString('x'), TypeError);
  const doc = parser.parseFromString('<title>a</title><p id=x>b', 'text/html');
  assert.equal(doc.title ?? doc.querySelector?.('title')?.textContent ?? doc.head.firstChild.textContent, 'a');
  assert.equal(doc.body.firstChild.getAttribute('id'), 'x');
});

test('a script made by innerHTML is inert and its text is serialized raw', () => {
  const div = document.createElement('div');
  div.innerHTML = '<script>globalThis.__ran = true; a < b && c > d</script>';
  assert.equal(globalThis.__ran, undefined);
  assert.equal(div.innerHTML, '<script>globalThis.__ran = true; a < b && c > d</script>');
});

test('outerHTML replaces the element and refuses a document parent', () => {
  const div = document.createElement('div');
  div.innerHTML = '<i>a</i><b>c</b>';
  div.firstChild.outerHTML = '<u>1</u><s>2</s>';
  assert.equal(div.innerHTML, '<u>1</u><s>2</s><b>c</b>');
  div.insertAdjacentHTML('afterbegin', '<p>0');
  assert.equal(div.innerHTML, '<p>0</p><u>1</u><s>2</s><b>c</b>');
  const doc = new DOMParser().parseFromString('', 'text/html');
  assert.throws(() => { doc.documentElement.outerHTML = '<html>'; }, { name: 'NoModificationAllowedError' });
});

test('guest patches of string and array built-ins do not reach the parser', () => {
  const saved = [String.prototype.indexOf, String.prototype.slice, Array.prototype.push, Array.prototype[Symbol.iterator], Map.prototype.get];
  // Restored without destructuring: the array iterator is one of the patched built-ins.
  const restore = () => {
    String.prototype.indexOf = saved[0];
    String.prototype.slice = saved[1];
    Array.prototype.push = saved[2];
    Array.prototype[Symbol.iterator] = saved[3];
    Map.prototype.get = saved[4];
  };
  let html;
  try {
    String.prototype.indexOf = () => { throw new Error('patched'); };
    String.prototype.slice = () => { throw new Error('patched'); };
    Array.prototype.push = () => { throw new Error('patched'); };
    Array.prototype[Symbol.iterator] = () => { throw new Error('patched'); };
    Map.prototype.get = () => { throw new Error('patched'); };
    const div = document.createElement('div');
    div.innerHTML = '<p class=a>x &amp; y<b><i>z</b>w</i><table><tr><td>c</table><svg><rect/></svg>';
    html = div.innerHTML;
  } finally {
    restore();
  }
  assert.equal(html, '<p class="a">x &amp; y<b><i>z</i></b><i>w</i></p><table><tbody><tr><td>c</td></tr></tbody></table><svg><rect></rect></svg>');
});
