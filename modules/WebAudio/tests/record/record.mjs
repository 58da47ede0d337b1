// Records what headless Chromium gives for the cases of ../cases/*.cases.js into
// ../expectations/<table>.json; the runtime's tests compare against those files.
// Usage: node record.mjs [case names]   (with names, only those cases are recorded again and the
// others keep what was recorded for them)
import { evaluateInChromium } from '../../../AudioEngine/tests/record/chromium.mjs';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { homedir, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const casesDir = join(here, '..', 'cases');
const harness = readFileSync(join(casesDir, 'harness.js'), 'utf8');

function loadCases(file) {
  const cases = [];
  for (const line of readFileSync(join(casesDir, file), 'utf8').split('\n')) {
    if (line.startsWith('//# case ')) cases.push({ name: line.slice(9), body: '' });
    else if (cases.length) cases[cases.length - 1].body += line + '\n';
  }
  return cases;
}

// Libraries a table names with "//# requires <path>", from the dependency cache tools/setup.sh fills.
const libraries = process.env.TOVARIN_WEB_AUDIO_LIBRARIES ||
  join(process.env.TOVARIN_DEPS_DIR || join(homedir(), '.cache', 'tovarin-deps'), 'v1', 'web-audio-libraries');
const requires = (file) => readFileSync(join(casesDir, file), 'utf8').split('\n')
  .filter((line) => line.startsWith('//# requires ')).map((line) => join(libraries, line.slice(13).trim()));

const version = execFileSync('chromium', ['--version'], { encoding: 'utf8' }).trim();
const only = process.argv.slice(2);
for (const file of readdirSync(casesDir).filter((f) => f.endsWith('.cases.js'))) {
  const table = file.slice(0, -'.cases.js'.length);
  const expectations = join(here, '..', 'expectations', `${table}.json`);
  const cases = loadCases(file).filter((c) => !only.length || only.includes(c.name));
  if (!cases.length) continue;
  const scripts = requires(file).map((path) => `<script>${readFileSync(path, 'utf8')}</script>`).join('\n');
  const page = `<!doctype html>${scripts}<script>${harness}
window.__done = (async () => {
  const out = {};
${cases.map((c) => `  out[${JSON.stringify(c.name)}] = await __runCase(async function () {\n${c.body}\n});`).join('\n')}
  return JSON.stringify(out);
})().catch((e) => 'ERROR ' + e);
</script>`;
  const work = mkdtempSync(join(tmpdir(), 'web-audio-record-'));
  try {
    writeFileSync(join(work, 'page.html'), page);
    const text = await evaluateInChromium(join(work, 'page.html'), join(work, 'profile'));
    if (!text.startsWith('{')) throw new Error(text);
    const outcomes = { ...(only.length ? JSON.parse(readFileSync(expectations, 'utf8')).cases : {}),
      ...JSON.parse(text) };
    const order = loadCases(file).map((c) => c.name).filter((name) => name in outcomes);
    writeFileSync(expectations, JSON.stringify({ chromium: version,
      cases: Object.fromEntries(order.map((name) => [name, outcomes[name]])) }, null, 1) + '\n');
    console.log(`recorded ${Object.keys(outcomes).length} cases of ${table} with ${version}`);
  } finally {
    // Chromium's helper processes may still be writing the profile for a moment after the kill.
    for (let attempt = 0; ; attempt++) {
      try {
        rmSync(work, { recursive: true, force: true });
        break;
      } catch (error) {
        if (attempt === 20) throw error;
        await new Promise((r) => setTimeout(r, 250));
      }
    }
  }
}
