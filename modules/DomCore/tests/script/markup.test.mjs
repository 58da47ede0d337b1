// The tree-construction cases recorded from Chromium (tests/markup), run headless against the
// script-side bootstrap; the runtime's own departures are kept in markup-departures.json.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { loadDom } from './fake-bootstrap.mjs';

const dir = join(dirname(fileURLToPath(import.meta.url)), '..', 'markup');
loadDom();
vm.runInThisContext(readFileSync(join(dir, 'harness.js'), 'utf8'));
const expected = JSON.parse(readFileSync(join(dir, 'expectations', 'markup.json'), 'utf8')).cases;
const departures = JSON.parse(readFileSync(join(dir, 'expectations', 'markup-departures.json'), 'utf8')).cases;
const text = readFileSync(join(dir, 'tree-cases.dat'), 'utf8');
const results = JSON.parse(globalThis.__runMarkupCases(text));

test('every case has a recorded result', () => {
  assert.deepEqual(Object.keys(results).sort(), Object.keys(expected).sort());
});
for (const name of Object.keys(results)) {
  test(name, () => {
    assert.deepEqual(results[name], departures[name] ?? expected[name]);
  });
}

// The XML cases (xml-cases.js): trees, serializations and exceptions as Chromium recorded them;
// xml-departures.json replaces what the runtime answers on purpose (its error texts above all),
// field by field.
vm.runInThisContext(readFileSync(join(dir, 'xml-cases.js'), 'utf8'));
const xmlExpected = JSON.parse(readFileSync(join(dir, 'expectations', 'xml.json'), 'utf8')).cases;
const xmlDepartures = JSON.parse(readFileSync(join(dir, 'expectations', 'xml-departures.json'), 'utf8')).cases;
const xmlResults = JSON.parse(globalThis.__runXmlCases(globalThis.__xmlCases));

test('every XML case has a recorded result', () => {
  assert.deepEqual(Object.keys(xmlResults).sort(), Object.keys(xmlExpected).sort());
});
for (const name of Object.keys(xmlResults)) {
  test('xml: ' + name, () => {
    assert.deepEqual(xmlResults[name], { ...xmlExpected[name], ...(xmlDepartures[name] ?? {}) });
  });
}
