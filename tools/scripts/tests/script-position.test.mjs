// Positions in a bundled script's stack traces map back to the module and line that threw: V8 runs
// a bundle made by the build's own bundling step under the URL the host gives it, and the frames
// it reports must name the fixture lines that hold the markers. TOVARIN_ESBUILD and
// TOVARIN_ACORN_DIR name the pinned esbuild and acorn.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { runInNewContext } from 'node:vm';
import { annotateStack, originalPosition } from '../script-position.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const bundler = join(here, '..', '..', '..', 'cmake', 'ScriptBundle.mjs');
const url = 'tovarin://fixture/prelude.js';

// Each module throws from a marked line, reached through calls across modules.
const files = {
  'entry.js': "'use strict';\nimport './state/owner.js';\nimport { run } from './work/caller.js';\nglobalThis.run = run;\n",
  'state/owner.js': 'export const state = { depth: 0 };\n\nexport function fail(kind) {\n  state.depth++;\n  if (kind === "owner") throw new Error("owner"); // marker:owner\n  return state.depth;\n}\n',
  'work/caller.js': "import { fail, state } from '../state/owner.js';\n\nexport function run(kind) {\n  if (kind === 'caller') {\n    throw new TypeError('caller ' + state.depth); // marker:caller\n  }\n  return fail(kind); // marker:forward\n}\n",
};

function lineOf(text, marker) {
  return text.split('\n').findIndex((line) => line.includes(marker)) + 1;
}

test('stack frames of a bundled script name the module lines that threw', () => {
  const dir = mkdtempSync(join(tmpdir(), 'script-position-'));
  try {
    for (const [name, text] of Object.entries(files)) {
      mkdirSync(dirname(join(dir, name)), { recursive: true });
      writeFileSync(join(dir, name), text);
    }
    const output = join(dir, 'out', 'prelude.js');
    const run = spawnSync(process.execPath, [bundler, '--esbuild', process.env.TOVARIN_ESBUILD,
      '--acorn', process.env.TOVARIN_ACORN_DIR, '--entry', join(dir, 'entry.js'), '--output', output,
      '--source-root', dir, '--depfile', `${output}.d`], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    const map = JSON.parse(readFileSync(`${output}.map`, 'utf8'));
    const context = {};
    runInNewContext(readFileSync(output, 'utf8'), context, { filename: url });
    const cases = [
      ['owner', [['state/owner.js', 'marker:owner', 'new Error'], ['work/caller.js', 'marker:forward', 'fail(kind)']]],
      ['caller', [['work/caller.js', 'marker:caller', 'new TypeError']]],
    ];
    for (const [kind, frames] of cases) {
      let stack = '';
      try {
        context.run(kind);
      } catch (error) {
        stack = error.stack;
      }
      const positions = [...stack.matchAll(/tovarin:\/\/fixture\/prelude\.js:(\d+):(\d+)/g)]
        .map((m) => originalPosition(map, Number(m[1]), Number(m[2])));
      assert.ok(positions.length >= frames.length, stack);
      // V8 places a frame at the expression that made the error or made the call.
      frames.forEach(([module, marker, expression], index) => {
        const { source, line, column } = positions[index];
        assert.equal(source, module, `${kind}: frame ${index}`);
        assert.equal(line, lineOf(files[module], marker), `${kind}: frame ${index}`);
        const text = files[module].split('\n')[line - 1];
        assert.equal(text.slice(column - 1, column - 1 + expression.length), expression, `${kind}: frame ${index}`);
      });
      const annotated = annotateStack(map, stack);
      assert.ok(annotated.includes(`(${frames[0][0]}:${lineOf(files[frames[0][0]], frames[0][1])}:`), annotated);
    }
    // A line no module wrote (the closing of the wrapper) maps to nothing.
    const lines = readFileSync(output, 'utf8').split('\n');
    assert.equal(originalPosition(map, lines.lastIndexOf('})();') + 1, 1), null);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
