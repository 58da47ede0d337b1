// The suites recorded from Chromium (tests/suites), run headless against the script-side
// bootstrap (suites and cases that need a real window are left to the realm's run); each suite's departures replace the recorded outcome of their cases.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import vm from 'node:vm';
import { loadDom } from './fake-bootstrap.mjs';
import { loadExpectations, loadSuite, suiteIsRealmOnly, suiteNames, suitesDir } from '../suites/suites.mjs';

loadDom();
vm.runInThisContext(readFileSync(join(suitesDir, 'harness.js'), 'utf8'));
for (const suite of suiteNames().filter((name) => !suiteIsRealmOnly(name))) {
  const { expected, departures } = loadExpectations(suite);
  const cases = loadSuite(suite);
  test(`${suite}: every case has a recorded outcome`, () => {
    assert.deepEqual(cases.map((c) => c.name).sort(), Object.keys(expected).sort());
  });
  for (const { name, body } of cases) {
    // A case whose body starts with "//# realm-only" needs the realm's layout or window.
    test(`${suite}: ${name}`, { skip: body.startsWith('//# realm-only') }, () => {
      const run = vm.runInThisContext(`(function () {\n${body}\n})`);
      const outcome = JSON.parse(globalThis.__runSuiteCase(run));
      assert.deepEqual(outcome, departures[name] ?? expected[name]);
    });
  }
}
