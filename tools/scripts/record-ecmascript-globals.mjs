// Records ecmascript.globals: the own global names of a fresh V8 context, the realm-provided names
// every module may use without importing them. Run with Node: node record-ecmascript-globals.mjs
import { runInNewContext } from 'node:vm';
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const names = runInNewContext('Object.getOwnPropertyNames(globalThis)').sort();
const header = [
    '# The global names of a bare V8 context: what every realm provides before any host module runs.',
    `# Recorded by record-ecmascript-globals.mjs under Node ${process.version}; re-record there, never edit by hand.`,
];
writeFileSync(fileURLToPath(new URL('ecmascript.globals', import.meta.url)), [...header, ...names, ''].join('\n'));
