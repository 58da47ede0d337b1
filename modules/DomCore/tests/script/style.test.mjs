// The CSSOM cases recorded from Chromium (tests/style) that need no style engine, run headless
// against the script-side bootstrap; the layout cases are fed the boxes Chromium laid out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { fakeBootstrap, loadDom } from './fake-bootstrap.mjs';
import { loadStyleCases } from '../style/record.mjs';

const dir = join(dirname(fileURLToPath(import.meta.url)), '..', 'style');
let boxes = {};
loadDom(process.env.DOM_CORE_PRELUDE, { ...fakeBootstrap(), testLayoutBoxes: (node) => boxes[node.id] ?? null });
vm.runInThisContext(readFileSync(join(dir, 'harness.js'), 'utf8'));
const expected = JSON.parse(readFileSync(join(dir, 'expectations', 'style.json'), 'utf8')).cases;
const departures = JSON.parse(readFileSync(join(dir, 'expectations', 'style-departures.json'), 'utf8')).cases;
const keep = document.body.firstChild;

for (const { kind, name, body } of loadStyleCases()) {
  if (kind === 'engine' || kind === 'laid-out' || kind === 'engine-layout') continue;
  test(name, () => {
    const want = departures[name] ?? expected[name];
    boxes = kind === 'layout' ? want.value.boxes : {};
    const run = vm.runInThisContext(`(function () {\n${body}\n})`);
    const outcome = JSON.parse(globalThis.__runStyleCase(run));
    document.body.replaceChildren(...(keep ? [keep] : []));
    if (kind === 'layout') assert.deepEqual(outcome.value.values, want.value.values);
    else assert.deepEqual(outcome, want);
  });
}
