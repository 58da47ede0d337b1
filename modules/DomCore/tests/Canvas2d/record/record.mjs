// Runs the canvas cases of cases.js, text-cases.js, image-cases.js, limit-cases.js and
// family-cases.js in headless Chromium, each on a fresh page after harness.js, and records each
// case's log into expectations/canvas2d.json, canvas2d-text.json, canvas2d-images.json,
// canvas2d-limits.json and canvas2d-families.json with the browser's version.
// Usage: node record.mjs [cases|text|images|limits|families]   (Node 20, chromium on PATH or CHROMIUM=/path; every
// set when none is named)
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startChromium } from '../../record-support/devtools-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export function readCases(file = join(here, 'cases.js')) {
  const cases = [];
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    if (line.startsWith('//# case ')) cases.push({ name: line.slice(9).trim(), body: '' });
    else if (cases.length > 0) cases[cases.length - 1].body += line + '\n';
  }
  return cases;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const harness = readFileSync(join(here, 'harness.js'), 'utf8');
  const { version, send, evaluate, close, openPage } = startChromium('tovarin-canvas2d-record-');
  const sets = [['cases', 'cases.js', 'canvas2d.json'], ['text', 'text-cases.js', 'canvas2d-text.json'],
    ['images', 'image-cases.js', 'canvas2d-images.json'], ['limits', 'limit-cases.js', 'canvas2d-limits.json'],
    ['families', 'family-cases.js', 'canvas2d-families.json']]
    .filter(([set]) => process.argv[2] === undefined || process.argv[2] === set);
  try {
    for (const [, source, output] of sets) {
      const results = {};
      for (const { name, body } of readCases(join(here, source))) {
        const { targetId, sessionId } = await openPage('');
        await evaluate(sessionId, harness);
        results[name] = JSON.parse(await evaluate(sessionId,
          `(async () => { try { await (async function () {\n${body}\n})(); } catch (e) { log('threw', e.name, e.message); } return JSON.stringify(__log); })()`));
        await send('Target.closeTarget', { targetId });
      }
      writeFileSync(join(here, 'expectations', output), JSON.stringify({ browser: version, cases: results }, null, 1) + '\n');
    }
  } finally {
    await close();
  }
}
