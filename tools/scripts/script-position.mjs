// Names the module line behind a position in a bundled embedded script, from the source map the
// build writes beside the bundle (build/.../generated/<script>.js.map).
//
//   node script-position.mjs MAP < stack.txt      each "<url>:<line>:<column>" gains "(module:line:column)"
//   node script-position.mjs MAP LINE[:COLUMN]    prints module:line:column
import { readFileSync } from 'node:fs';
import { pathToFileURL, fileURLToPath } from 'node:url';
import { join } from 'node:path';

const here = fileURLToPath(new URL('.', import.meta.url));
const { decodeMappings } = await import(pathToFileURL(join(here, '..', '..', 'cmake', 'ScriptBundle.mjs')).href);

// The module position of a 1-based line and column of the bundle, or null where no module wrote it.
export function originalPosition(map, line, column = 1) {
  const segments = (map.decoded ||= decodeMappings(map.mappings))[line - 1] || [];
  let found = null;
  for (const segment of segments) {
    if (segment[0] <= column - 1) found = segment;
  }
  if (found === null || found[1] < 0) return null;
  return { source: map.sources[found[1]], line: found[2] + 1, column: found[3] + 1 };
}

// A stack text with each "<anything>:<line>:<column>" position followed by its module position.
export function annotateStack(map, text) {
  return text.replace(/(\S+?):(\d+):(\d+)/g, (all, where, line, column) => {
    const at = originalPosition(map, Number(line), Number(column));
    return at === null ? all : `${all} (${at.source}:${at.line}:${at.column})`;
  });
}

function main(argv) {
  if (argv.length < 1) {
    console.error('usage: script-position.mjs MAP [LINE[:COLUMN]] (or a stack text on standard input)');
    return 2;
  }
  const map = JSON.parse(readFileSync(argv[0], 'utf8'));
  if (argv.length === 1) {
    process.stdout.write(annotateStack(map, readFileSync(0, 'utf8')));
    return 0;
  }
  const [line, column = '1'] = argv[1].split(':');
  const at = originalPosition(map, Number(line), Number(column));
  if (at === null) {
    console.error(`line ${argv[1]} of the bundle holds no module's code`);
    return 1;
  }
  console.log(`${at.source}:${at.line}:${at.column}`);
  return 0;
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) process.exitCode = main(process.argv.slice(2));
