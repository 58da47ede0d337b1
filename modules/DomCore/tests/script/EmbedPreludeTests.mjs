// How the DOM script becomes C++ (tools/embed_prelude.mjs) and what the entity generator writes for it:
// refusals, the line map read back against the modules' own text, and the generated module bundled.
// TOVARIN_ESBUILD=<esbuild> TOVARIN_ACORN_DIR=<acorn package> node --test EmbedPreludeTests.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';

const here = path.dirname(new URL(import.meta.url).pathname);
const embedder = path.join(here, '..', '..', 'tools', 'embed_prelude.mjs');
const entities = path.join(here, '..', '..', 'tools', 'generate_entities.py');
const bundler = path.join(here, '..', '..', '..', '..', 'cmake', 'ScriptBundle.mjs');


// Every scratch folder goes when the run ends, passed or failed.
const scratchDirs = [];
process.on('exit', () => {
  for (const dir of scratchDirs) fs.rmSync(dir, { recursive: true, force: true });
});

function scratch(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'embed-prelude-'));
  scratchDirs.push(dir);
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), text);
  }
  return dir;
}

function bundle(dir, entry, aliases = []) {
  const out = path.join(dir, 'out', 'bundle.js');
  const run = spawnSync('node', [bundler, '--esbuild', process.env.TOVARIN_ESBUILD, '--acorn', process.env.TOVARIN_ACORN_DIR,
    '--entry', path.join(dir, entry), '--output', out, '--source-root', dir, '--depfile', `${out}.d`,
    ...aliases.flatMap((a) => ['--alias', a])], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return out;
}

function embed(script, map) {
  const cpp = path.join(path.dirname(script), 'Prelude.cpp');
  const run = spawnSync('node', [embedder, script, map, cpp], { encoding: 'utf8' });
  return { status: run.status, stderr: run.stderr, cpp: run.status === 0 ? fs.readFileSync(cpp, 'utf8') : null };
}

test('scripts the embedder refuses', () => {
  const emptyMap = JSON.stringify({ version: 3, sources: [], names: [], mappings: '' });
  const cases = [
    ['latin-1 in a comment', 'const a = 1;\n// \u00df\n', 'line 2: character U+00df is not ASCII'],
    ['beyond latin-1 in a string', "const p = '2\u03c0';\n", 'line 1: character U+03c0 is not ASCII'],
    ['the raw-string delimiter', 'const s = ")tovarin_dom\\"";\nconst t = \')tovarin_dom"\';\n', 'raw-string delimiter'],
  ];
  for (const [label, script, message] of cases) {
    const dir = scratch({ 'a.js': script, 'a.js.map': emptyMap });
    const result = embed(path.join(dir, 'a.js'), path.join(dir, 'a.js.map'));
    assert.equal(result.status, 1, label);
    assert.ok(result.stderr.includes(message), `${label}: ${result.stderr}`);
    assert.ok(!fs.existsSync(path.join(dir, 'Prelude.cpp')), `${label}: nothing written`);
  }
});

test('each run of the line map names the module line its first word was written on', () => {
  const dir = scratch({
    'main.js': '"use strict";\n// The entry.\nimport { Box, area, scale } from "./shapes/area.js";\n\n' +
      'globalThis.result = [area(2, 3) * scale, new Box().isEmpty()];\n',
    'shapes/area.js': '// Areas.\nexport let scale = 1;\n\n/* A rectangle\'s. */\nexport function area(width, height) {\n' +
      '  if (width < 0) { throw new RangeError("negative"); } else { scale = 2; }\n  return width * height;\n}\n' +
      // One-line members that esbuild spreads over several lines, a comment between them.
      'export class Box {\n  get sheet() { area(1, 1); return null; }\n  // The box is empty.\n' +
      '  isEmpty() { return area(0, 0) === 0; }\n}\n',
  });
  const script = bundle(dir, 'main.js');
  const result = embed(script, `${script}.map`);
  assert.equal(result.status, 0, result.stderr);
  const text = fs.readFileSync(script, 'utf8');
  const sha = crypto.createHash('sha256').update(text).digest('hex');
  assert.ok(result.cpp.includes(`domCorePreludeSourceSha256() noexcept { return "${sha}"; }`));
  const generated = text.split('\n');
  const runs = [...result.cpp.matchAll(/\{(\d+), "([^"]+)", (\d+), (\d+)\}/g)].map((m) => ({
    firstLine: +m[1], module: m[2], lines: +m[3], moduleLine: +m[4] }));
  assert.deepEqual([...new Set(runs.map((r) => r.module))].sort(), ['main.js', 'shapes/area.js']);
  let words = 0;
  for (const run of runs) {
    for (let i = 0; i < run.lines; i++) {
      const word = /^\s*(?:var |export |function |class |get )?([A-Za-z_$][\w$]*)/.exec(generated[run.firstLine - 1 + i]);
      if (word === null) continue;
      const original = fs.readFileSync(path.join(dir, run.module), 'utf8').split('\n')[run.moduleLine - 1 + i];
      assert.ok(original.includes(word[1]), `${run.module}:${run.moduleLine + i} lacks ${word[1]}`);
      words++;
    }
  }
  assert.ok(words >= 5, `${words} words checked`);
  // Runs are in line order and never overlap: the host finds a line by binary search.
  for (let i = 1; i < runs.length; i++) assert.ok(runs[i].firstLine >= runs[i - 1].firstLine + runs[i - 1].lines);
});

test('the generated entity module bundles with the intrinsics it imports', () => {
  const dir = scratch({
    'entities.txt': '# test\namp 26 legacy\nNotEqualTilde 2242 338\n',
    'script/frame/intrinsics.js': 'const MapCtor = Map, SetCtor = Set;\nconst MapSet = (m, k, v) => m.set(k, v);\n' +
      'const SetAdd = (s, v) => s.add(v);\nexport { MapCtor, SetCtor, MapSet, SetAdd };\n',
    'main.js': 'import { namedCharacterReferences, legacyCharacterReferences } from "generated/markup/entities.js";\n' +
      'globalThis.entities = [namedCharacterReferences.get("NotEqualTilde"), [...legacyCharacterReferences]];\n',
  });
  const generated = spawnSync('python3', [entities, path.join(dir, 'entities.txt'), path.join(dir, 'gen', 'markup', 'entities.js')],
    { encoding: 'utf8' });
  assert.equal(generated.status, 0, generated.stderr);
  const script = bundle(dir, 'main.js', [`generated=${path.join(dir, 'gen')}`, `dom=${path.join(dir, 'script')}`]);
  const context = vm.createContext({});
  vm.runInContext(fs.readFileSync(script, 'utf8'), context);
  assert.deepEqual(JSON.parse(JSON.stringify(context.entities)), ['\u2242\u0338', ['amp']]);
});

test('a malformed entity description is refused and nothing is written', () => {
  const dir = scratch({ 'entities.txt': 'amp\n' });
  const result = spawnSync('python3', [entities, path.join(dir, 'entities.txt'), path.join(dir, 'e.js')], { encoding: 'utf8' });
  assert.equal(result.status, 1);
  assert.ok(result.stderr.includes('malformed entry'), result.stderr);
  assert.ok(!fs.existsSync(path.join(dir, 'e.js')));
});
