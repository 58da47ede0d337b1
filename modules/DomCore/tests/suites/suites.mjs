// The suites of this folder and their cases.
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const suitesDir = dirname(fileURLToPath(import.meta.url));

export function suiteNames() {
  return readdirSync(suitesDir).filter((f) => f.endsWith('.cases.js')).map((f) => f.slice(0, -9)).sort();
}

export function loadSuite(suite) {
  const cases = [];
  for (const line of readFileSync(join(suitesDir, `${suite}.cases.js`), 'utf8').split('\n')) {
    if (line.startsWith('//# case ')) cases.push({ name: line.slice(9), body: '' });
    else if (cases.length > 0) cases[cases.length - 1].body += line + '\n';
  }
  return cases;
}

// A suite whose first line is "//# realm-only" needs a real realm's global (the window).
export function suiteIsRealmOnly(suite) {
  return readFileSync(join(suitesDir, `${suite}.cases.js`), 'utf8').startsWith('//# realm-only');
}

export function loadExpectations(suite) {
  const expected = JSON.parse(readFileSync(join(suitesDir, 'expectations', `${suite}.json`), 'utf8')).cases;
  let departures = {};
  try {
    departures = JSON.parse(readFileSync(join(suitesDir, 'expectations', `${suite}-departures.json`), 'utf8')).cases;
  } catch (error) {
    if (error.code !== 'ENOENT') throw error;
  }
  return { expected, departures };
}
