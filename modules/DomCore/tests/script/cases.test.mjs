// The cases recorded from Chromium (tests/dom), run headless against the script-side bootstrap.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { loadDom } from './fake-bootstrap.mjs';

const dir = join(dirname(fileURLToPath(import.meta.url)), '..', 'dom');
loadDom();
vm.runInThisContext(readFileSync(join(dir, 'harness.js'), 'utf8'));
const expected = JSON.parse(readFileSync(join(dir, 'expectations', 'dom.json'), 'utf8')).cases;
const departures = JSON.parse(readFileSync(join(dir, 'expectations', 'dom-departures.json'), 'utf8')).cases;
const cases = [];
for (const line of readFileSync(join(dir, 'cases.js'), 'utf8').split('\n')) {
  if (line.startsWith('//# case ')) cases.push({ name: line.slice(9), body: '' });
  else if (cases.length > 0) cases[cases.length - 1].body += line + '\n';
}

// Cases that need the real realm's natives (script running, focus and pointer events) say so on
// their first line and run only there (DomCoreTests.cpp).
for (const { name, body } of cases) {
  test(name, { skip: body.startsWith('//# realm-only') }, () => {
    const run = vm.runInThisContext(`(function () {\n${body}\n})`);
    const outcome = JSON.parse(globalThis.__runDomCase(run));
    assert.deepEqual(outcome, departures[name] ?? expected[name]);
  });
}
