// The form, table, reflection and storage cases recorded from Chromium (tests/forms), run headless
// against the script-side bootstrap.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { loadDom } from './fake-bootstrap.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const dir = join(here, '..', 'forms');
loadDom();
vm.runInThisContext(readFileSync(join(here, '..', 'dom', 'harness.js'), 'utf8'));
vm.runInThisContext(readFileSync(join(dir, 'harness.js'), 'utf8'));

// Text controls exist only in realms that enable them: their suite runs in FormsTests.cpp.
const textControlSuites = new Set(['text-controls']);
for (const file of readdirSync(dir).filter((f) => f.endsWith('-cases.js')).sort()) {
  const suite = file.slice(0, -'-cases.js'.length);
  if (textControlSuites.has(suite)) continue;
  const expected = JSON.parse(readFileSync(join(dir, 'expectations', `${suite}.json`), 'utf8')).cases;
  const departures = JSON.parse(readFileSync(join(dir, 'expectations', `${suite}-departures.json`), 'utf8')).cases;
  const cases = [];
  for (const line of readFileSync(join(dir, file), 'utf8').split('\n')) {
    if (line.startsWith('//# case ')) cases.push({ name: line.slice(9), body: '' });
    else if (cases.length > 0) cases[cases.length - 1].body += line + '\n';
  }
  test(`${suite}: every case is recorded`, () => {
    assert.deepEqual(cases.map((c) => c.name).sort(), Object.keys(expected).sort());
  });
  for (const { name, body } of cases) {
    // Cases that need the events bridge of a real realm (trusted events, capture) run in FormsTests.cpp.
    test(`${suite}: ${name}`, { skip: body.startsWith('//# realm-only') }, () => {
      const run = vm.runInThisContext(`(function () {\n${body}\n})`);
      const outcome = JSON.parse(globalThis.__runDomCase(run));
      assert.deepEqual(outcome, departures[name] ?? expected[name]);
    });
  }
}
