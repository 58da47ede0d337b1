// The stylesheet side of the selector parser (entries, unsupported arms, specificity) and the
// matcher's possible/definite modes, which no guest interface reaches.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';
import { fakeBootstrap } from './fake-bootstrap.mjs';

// The DOM script bundled with script-probe.js, which hands these functions out.
globalThis.__domCoreBootstrap = fakeBootstrap();
vm.runInThisContext(readFileSync(process.env.DOM_SCRIPT_PROBE, 'utf8'), { filename: 'tovarin://dom-core/prelude.js' });
const dom = globalThis.__scriptProbe;

const text = (selector) => {
  const compounds = Array.from(selector.compounds, (c) => (c.type ?? '') + Array.from(c.ids, (i) => '#' + i).join('') +
    Array.from(c.classes, (k) => '.' + k).join('') + Array.from(c.pseudos, (p) => ':' + p.name).join(''));
  return compounds.join(' ');
};

test('evaluable arms become entries; unsupported ones are listed apart; pseudo-element arms are dropped', () => {
  const entries = dom.parseStylesheetSelector('a:hover, b::before, c:indeterminate, d');
  assert.deepEqual(Array.from(entries, (e) => text(e.selector)), ['a:hover', 'd']);
  assert.deepEqual(entries.unsupportedSelectors.map((s) => s === null ? null : text(s)), ['c:unsupported']);
  assert.ok(Object.isFrozen(entries[0]));
});

test('an invalid arm drops the whole list; comments and braces make it unsupported', () => {
  assert.equal(dom.parseStylesheetSelector('a, b['), null);
  assert.equal(dom.parseStylesheetSelector('a, :bogus'), null);
  const commented = dom.parseStylesheetSelector('a /* x */ b');
  assert.equal(commented.length, 0);
  assert.deepEqual(commented.unsupportedSelectors, [null]);
  assert.equal(dom.parseStylesheetSelector('svg|rect').unsupportedSelectors.length, 1);
  assert.equal(dom.parseStylesheetSelector('li:nth-child(2n of .a)').unsupportedSelectors.length, 1);
});

test('specificity saturates per component and follows :is, :not, :has and :where', () => {
  const rank = (s) => dom.parseStylesheetSelector(s)[0].specificity;
  assert.equal(rank('#a.b c:not(#x, .y)'), dom.specificityRank([2, 1, 1]));
  assert.equal(rank(':where(#a) p'), dom.specificityRank([0, 0, 1]));
  assert.equal(rank(':is(#a, .b) :has(> .c)'), dom.specificityRank([1, 1, 0]));
  assert.equal(rank('*'), 0);
  assert.equal(dom.specificityRank([300, 2, 1]), 255 * 65536 + 2 * 256 + 1);
});

test('the host-only flag marks :host entries', () => {
  const [entry] = dom.parseStylesheetSelector(':host(.x)');
  assert.equal(entry.matchesHost, true);
  assert.equal(dom.parseStylesheetSelector('.x')[0].matchesHost, false);
});

test('an unsupported pseudo-class is a possible match in both polarities and never a definite one', () => {
  document.body.innerHTML = '<a id="l" href="#"></a>';
  const element = dom.stateOf(document.getElementById('l'));
  const context = dom.stylesheetSelectorContext(dom.mainDocument);
  const plain = dom.parseStylesheetSelector('a:indeterminate').unsupportedSelectors[0];
  const negated = dom.parseStylesheetSelector('a:not(:indeterminate)').unsupportedSelectors[0];
  for (const selector of [plain, negated]) {
    assert.equal(dom.matchesComplexSelector(element, selector, context, 'possible'), true);
    assert.equal(dom.matchesComplexSelector(element, selector, context, 'definite'), false);
  }
});

test('the cascade rewrite turns ::slotted arms into :not(*) and drops invalid arms of forgiving lists', () => {
  const rows = [
    ['::slotted(span), p', ':not(*), p'],
    [':is(a, :bogus, b) > c', ':is(a,b) > c'],
    [':where(:bogus) d', ':where() d'],
    ['svg|rect', 'svg|rect'],
    ['@media screen', '@media screen'],
    ['a, b[', 'a, b['],
    [':not(a, b)', ':not(a,b)'],
  ];
  for (const [input, output] of rows) assert.equal(dom.rewriteSlottedSelector(input), output, input);
});
