// Bundles an ES module graph into one classic script for tovarin_bundle_script (ScriptBundle.cmake):
// runs the pinned esbuild, refuses a bundle holding code no module wrote, names the map's sources
// relative to the source root, and writes a depfile of the modules read.
//
// node ScriptBundle.mjs --esbuild BIN --acorn DIR --entry FILE --output FILE --source-root DIR
//                       --depfile FILE [--alias PREFIX=DIR ...]
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';

function fail(message) {
  process.stderr.write(`bundle: ${message}\n`);
  process.exit(1);
}

function parseArguments(argv) {
  const options = { alias: [] };
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, '');
    const value = argv[i + 1];
    if (value === undefined) fail(`option --${key} has no value`);
    if (key === 'alias') options.alias.push(value);
    else options[key] = value;
  }
  for (const key of ['esbuild', 'acorn', 'entry', 'output', 'source-root', 'depfile']) {
    if (!options[key]) fail(`option --${key} is missing`);
  }
  return options;
}

const BASE64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

// Decodes a version-3 source map's mappings into, for each generated line, its segments as
// [generated column, source index, original line, original column] (source index -1: unmapped).
export function decodeMappings(mappings) {
  const lines = [];
  let source = 0, originalLine = 0, originalColumn = 0;
  for (const lineText of mappings.split(';')) {
    const segments = [];
    let column = 0;
    for (const segmentText of lineText.split(',')) {
      if (segmentText === '') continue;
      const fields = [];
      let value = 0, shift = 0;
      for (const ch of segmentText) {
        const digit = BASE64.indexOf(ch);
        if (digit < 0) throw new Error(`source map: bad character '${ch}' in mappings`);
        value += (digit & 31) << shift;
        if (digit & 32) {
          shift += 5;
        } else {
          fields.push(value & 1 ? -(value >>> 1) : value >>> 1);
          value = 0;
          shift = 0;
        }
      }
      column += fields[0];
      if (fields.length >= 4) {
        source += fields[1];
        originalLine += fields[2];
        originalColumn += fields[3];
        segments.push([column, source, originalLine, originalColumn]);
      } else {
        segments.push([column, -1, -1, -1]);
      }
    }
    lines.push(segments);
  }
  return lines;
}

// The statements of the IIFE's body must each begin at a place the map traces to a module: esbuild's
// run-time helpers (__export, __toESM, __commonJS, ...) are emitted without a source.
function checkOnlyModuleCode(acorn, script, lines, sources, outputName) {
  let tree;
  try {
    tree = acorn.parse(script, { ecmaVersion: 'latest', sourceType: 'script', locations: true });
  } catch (error) {
    fail(`${outputName} does not parse as a classic script: ${error.message}`);
  }
  const statements = tree.body.filter((node) => !node.directive);
  const call = statements.length === 1 && statements[0].type === 'ExpressionStatement' ? statements[0].expression : null;
  const callee = call && call.type === 'CallExpression' ? call.callee : null;
  if (!callee || !['ArrowFunctionExpression', 'FunctionExpression'].includes(callee.type) || callee.body.type !== 'BlockStatement') {
    fail(`${outputName} is not one immediately invoked function`);
  }
  for (const statement of callee.body.body) {
    const { line, column } = statement.loc.start;
    const segments = lines[line - 1] || [];
    // esbuild maps a statement from the start of its line's indentation
    let segment = null;
    for (const s of segments) if (s[0] <= column) segment = s;
    if (!segment || segment[1] < 0 || !sources[segment[1]]) {
      const text = script.slice(statement.start, Math.min(statement.end, statement.start + 60)).split('\n')[0];
      fail(`${outputName}:${line}: code no module wrote (an esbuild helper?): ${text}`);
    }
  }
}

// A function or class keeps the name its module gives it: esbuild renames one that shares its name
// with another in the scopes it merges (giving it a numeric suffix), and the name is what `.name`
// reads. (A top-level class whose body names itself becomes `var X = class _X`; its `.name` reads
// `_X`, which this check lets pass: give such a class its name explicitly where it matters.)
function checkNamesKept(acorn, script, lines, files, outputName) {
  const texts = new Map();
  const textOf = (file) => {
    if (!texts.has(file)) texts.set(file, fs.readFileSync(file, 'utf8').split('\n'));
    return texts.get(file);
  };
  const renamed = [];
  const visit = (node) => {
    if (node === null || typeof node !== 'object') return;
    if (Array.isArray(node)) { node.forEach(visit); return; }
    if (typeof node.type !== 'string') return;
    if (/^(Function|Class)(Declaration|Expression)$/.test(node.type) && node.id) {
      const { line, column } = node.id.loc.start;
      const segment = (lines[line - 1] || []).find((s) => s[0] === column);
      if (segment !== undefined && segment[1] >= 0) {
        const original = textOf(files[segment[1]])[segment[2]] || '';
        const word = /^[A-Za-z_$][\w$]*/.exec(original.slice(segment[3]));
        if (word !== null && node.id.name !== word[0] && new RegExp(`^${word[0].replace(/\$/g, '\\$')}\\d+$`).test(node.id.name)) renamed.push(`${node.id.name} (${word[0]} at ${path.basename(files[segment[1]])}:${segment[2] + 1})`);
      }
    }
    for (const key in node) if (key !== 'loc') visit(node[key]);
  };
  visit(acorn.parse(script, { ecmaVersion: 'latest', sourceType: 'script', locations: true }));
  if (renamed.length > 0) {
    fail(`${outputName}: esbuild renamed ${renamed.length} function or class name(s), which changes what .name reads; ` +
      `give them names nothing around them shares: ${renamed.join(', ')}`);
  }
}

function depfileEscape(file) {
  return file.replace(/([ #$\\])/g, '\\$1');
}

function main() {
  const options = parseArguments(process.argv.slice(2));
  const require = createRequire(path.join(options.acorn, 'package.json'));
  const acorn = require(options.acorn);
  const output = path.resolve(options.output);
  const root = path.resolve(options['source-root']);
  const aliases = options.alias.map((entry) => {
    const at = entry.indexOf('=');
    return { prefix: entry.slice(0, at), dir: path.resolve(entry.slice(at + 1)) };
  });
  const metafile = `${output}.meta.json`;
  fs.mkdirSync(path.dirname(output), { recursive: true });
  const args = [
    path.resolve(options.entry), '--bundle', '--format=iife', '--charset=ascii',
    '--sourcemap=external', '--sources-content=false', '--log-level=warning',
    `--metafile=${metafile}`, `--outfile=${output}`,
    ...aliases.map((a) => `--alias:${a.prefix}=${a.dir}`),
  ];
  try {
    execFileSync(options.esbuild, args, { stdio: ['ignore', 'inherit', 'inherit'], cwd: root });
  } catch (error) {
    fail(`esbuild could not bundle ${options.entry}`);
  }
  const script = fs.readFileSync(output, 'utf8');
  const map = JSON.parse(fs.readFileSync(`${output}.map`, 'utf8'));
  const outputDir = path.dirname(output);
  const absoluteSources = map.sources.map((s) => path.resolve(outputDir, map.sourceRoot || '', s));
  map.sources = absoluteSources.map((file) => {
    if (file.startsWith(root + path.sep)) return path.relative(root, file).split(path.sep).join('/');
    for (const a of aliases) {
      if (file.startsWith(a.dir + path.sep)) return `${a.prefix}/${path.relative(a.dir, file).split(path.sep).join('/')}`;
    }
    return path.relative(root, file).split(path.sep).join('/');
  });
  delete map.sourceRoot;
  const lines = decodeMappings(map.mappings);
  checkOnlyModuleCode(acorn, script, lines, map.sources, path.basename(output));
  checkNamesKept(acorn, script, lines, absoluteSources, path.basename(output));
  fs.writeFileSync(`${output}.map`, JSON.stringify(map) + '\n');
  const meta = JSON.parse(fs.readFileSync(metafile, 'utf8'));
  const inputs = Object.keys(meta.inputs).map((file) => path.resolve(root, file));
  fs.writeFileSync(options.depfile, `${depfileEscape(output)}: ${inputs.map(depfileEscape).join(' \\\n  ')}\n`);
  fs.rmSync(metafile);
}

if (process.argv[1] && path.resolve(process.argv[1]) === path.resolve(new URL(import.meta.url).pathname)) main();
