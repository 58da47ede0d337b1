// The bundling step of tovarin_bundle_script: which module graphs become a classic script of the
// modules' own code, and whether the source map it writes points back at the modules' text.
// TOVARIN_ESBUILD=<esbuild> TOVARIN_ACORN_DIR=<acorn package> node --test ScriptBundleTests.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { decodeMappings } from '../ScriptBundle.mjs';

const tool = new URL('../ScriptBundle.mjs', import.meta.url).pathname;
const esbuild = process.env.TOVARIN_ESBUILD;
const acornDir = process.env.TOVARIN_ACORN_DIR;

// Every scratch folder goes when the run ends, passed or failed.
const scratchDirs = [];
process.on('exit', () => {
  for (const dir of scratchDirs) fs.rmSync(dir, { recursive: true, force: true });
});

function bundle(files, entry = 'main.js') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'script-bundle-'));
  scratchDirs.push(dir);
  // Modules under src/ (the source root) but the generated ones, under gen/ beside it.
  const place = (name) => path.join(dir, name.startsWith('gen/') ? name : path.join('src', name));
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(place(name)), { recursive: true });
    fs.writeFileSync(place(name), text);
  }
  const output = path.join(dir, 'out', 'bundle.js');
  const run = spawnSync('node', [tool, '--esbuild', esbuild, '--acorn', acornDir, '--entry', place(entry),
    '--output', output, '--source-root', path.join(dir, 'src'), '--depfile', `${output}.d`, '--alias', `generated=${dir}/gen`,
    '--alias', `dom=${dir}/src`],
  { encoding: 'utf8' });
  const result = { dir, place, status: run.status, stderr: run.stderr };
  if (run.status === 0) {
    result.script = fs.readFileSync(output, 'utf8');
    result.map = JSON.parse(fs.readFileSync(`${output}.map`, 'utf8'));
    result.depfile = fs.readFileSync(`${output}.d`, 'utf8');
  }
  return result;
}

const graphs = [
  // A module reached through an alias into the source root is named by its path there.
  { what: 'named imports, a generated module through its alias', ok: true, files: {
    'main.js': '"use strict";\nimport { count, bump } from "dom/tree/state.js";\nimport { table } from "generated/table.js";\nglobalThis.run = () => { bump(); return count + table.length; };\n',
    'tree/state.js': 'export let count = 0;\nexport function bump() { count++; }\n',
    'gen/table.js': 'export const table = [1, 2, 3];\n' } },
  { what: 'a namespace import used only for its members', ok: true, files: {
    'main.js': 'import * as m from "./m.js";\nglobalThis.v = m.a + m.b;\n',
    'm.js': 'export const a = 1;\nexport const b = 2;\n' } },
  { what: 'a namespace object that escapes (getters added at run time)', ok: false, refusal: /code no module wrote/, files: {
    'main.js': 'import * as m from "./m.js";\nglobalThis.ns = m;\n',
    'm.js': 'export const a = 1;\n' } },
  { what: 'a CommonJS module (wrapper added at run time)', ok: false, refusal: /code no module wrote/, files: {
    'main.js': 'import m from "./m.cjs";\nglobalThis.v = m;\n',
    'm.cjs': 'module.exports = { a: 1 };\n' } },
  // esbuild would rename the second `width`, and its .name with it.
  { what: 'function expressions sharing a name across modules\' top levels', ok: false, refusal: /renamed 1 function or class name\(s\).*width2 \(width at main\.js:2\)/, files: {
    'main.js': 'import "./b.js";\nglobalThis.a = { get: function width() { return 1; } };\n',
    'b.js': 'globalThis.b = { get: function width() { return 2; } };\n' } },
  { what: 'the same functions in blocks of their own', ok: true, files: {
    'main.js': 'import "./b.js";\n{\n  globalThis.a = { get: function width() { return 1; } };\n}\n',
    'b.js': '{\n  globalThis.b = { get: function width() { return 2; } };\n}\n' } },
  { what: 'a syntax error', ok: false, files: { 'main.js': 'export function (\n' } },
  { what: 'a missing module', ok: false, files: { 'main.js': 'import { a } from "./none.js";\nglobalThis.a = a;\n' } },
];

test('graphs the bundle accepts and refuses', () => {
  for (const graph of graphs) {
    const result = bundle(graph.files);
    assert.equal(result.status === 0, graph.ok, `${graph.what}: ${result.stderr}`);
    if (!graph.ok) {
      assert.match(result.stderr, graph.refusal || /^bundle: esbuild could not bundle/m, graph.what);
      continue;
    }
    assert.doesNotMatch(result.script, /\b__(export|toESM|commonJS|defProp|require)\b/, graph.what);
    const expected = Object.keys(graph.files).map((f) => f.replace(/^gen\//, 'generated/'));
    assert.deepEqual([...result.map.sources].sort(), expected.sort(), graph.what);
    for (const file of Object.keys(graph.files)) assert.ok(result.depfile.includes(result.place(file)), `${graph.what}: ${file}`);
  }
});

test('every mapped name stands at the same name in its module', () => {
  const files = graphs[0].files;
  const result = bundle(files);
  assert.equal(result.status, 0, result.stderr);
  const generated = result.script.split('\n');
  const originals = result.map.sources.map((s) => files[s.replace(/^generated\//, 'gen/')].split('\n'));
  let names = 0;
  decodeMappings(result.map.mappings).forEach((segments, line) => {
    for (const [column, source, originalLine, originalColumn] of segments) {
      if (source < 0) continue;
      const word = /^[A-Za-z_$][\w$]*/.exec(generated[line].slice(column));
      if (!word || ['var', 'function', 'let', 'const', 'return'].includes(word[0])) continue;
      assert.equal(originals[source][originalLine].slice(originalColumn, originalColumn + word[0].length), word[0],
        `${result.map.sources[source]}:${originalLine + 1}`);
      names++;
    }
  });
  assert.ok(names >= 5, `only ${names} names mapped`);
});

test('the esbuild is the pinned one', () => {
  const version = execFileSync(esbuild, ['--version'], { encoding: 'utf8' }).trim();
  const lock = JSON.parse(fs.readFileSync(new URL('../../tools/publish/js/package-lock.json', import.meta.url), 'utf8'));
  assert.equal(version, lock.packages['node_modules/esbuild'].version);
});
