// Records what headless Chromium answers for every road of roads.js with every string of
// strings.js into expectations.json, with the browser's version. Chromium sees DejaVu Sans alone,
// through a private fontconfig configuration, as the runtime's test sees it through a
// registered-fonts-only text context. The bodies and worker roads are checked by the fetch and
// worker modules' tests, the byte sequences' decodings ("decodings") by the UTF-8 decoders' tests.
// Usage: node record.mjs   (Node 20, chromium on PATH or CHROMIUM=/path)
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startChromium } from '../../record-support/devtools-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const font = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';
const script = readFileSync(join(here, 'strings.js'), 'utf8') + readFileSync(join(here, 'roads.js'), 'utf8');

const page = `<!doctype html><html><head><meta charset="utf-8"></head><body><script>
${script.replace(/<\//g, '<\\/')}
globalThis.__results = new Promise((resolve) => { window.onload = resolve; }).then(async () => {
  await document.fonts.ready;
  const outcomes = illFormedOutcomes();
  const messages = await illFormedMessages();
  const bodies = await illFormedBodies();
  const makeWorker = (source) => new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
  const workers = await illFormedWorkerMessages(makeWorker);
  for (const name of Object.keys(outcomes)) {
    outcomes[name]['message channel'] = messages[name];
    Object.assign(outcomes[name], bodies[name]);
    outcomes[name]['worker message'] = workers[name];
  }
  globalThis.__decodings = illFormedDecodings();
  return JSON.stringify(outcomes);
});
</script></body></html>`;

// Page boxes come from a configuration of the fonts directory alone, as the DOM text suite records
// them (tests/text/record.mjs); canvas text from one with the system's slight hinting, which keeps
// fractional advances, as the canvas recordings have them.
const layoutRoads = new Set(['box', 'box as replaced', 'family box']);
const hinting = `<include ignore_missing="yes">/etc/fonts/conf.d/10-hinting-slight.conf</include>
<include ignore_missing="yes">/etc/fonts/conf.d/10-yes-antialias.conf</include>`;

// The page's answers, awaited over the DevTools pipe: blob reads and workers are not waited for
// by a virtual time budget.
async function recordWith(work, extra) {
  const fonts = join(work, 'fonts');
  mkdirSync(fonts, { recursive: true });
  try { symlinkSync(font, join(fonts, 'DejaVuSans.ttf')); } catch (e) { if (e.code !== 'EEXIST') throw e; }
  const conf = join(work, 'fonts.conf');
  writeFileSync(conf, `<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd"><fontconfig>
<dir>${fonts}</dir><cachedir>${join(work, 'cache')}</cachedir>${extra}</fontconfig>`);
  const file = join(work, 'page.html');
  writeFileSync(file, page);
  const chromium = startChromium('tovarin-ill-formed-profile-', { env: { FONTCONFIG_FILE: conf } });
  try {
    const { targetId } = await chromium.send('Target.createTarget', { url: `file://${file}` });
    const { sessionId } = await chromium.send('Target.attachToTarget', { targetId, flatten: true });
    const deadline = Date.now() + 60000;
    while (!(await chromium.evaluate(sessionId, `typeof globalThis.__results === 'object'`))) {
      if (Date.now() > deadline) throw new Error('the page never started its roads');
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    const answer = await Promise.race([chromium.evaluate(sessionId, 'globalThis.__results'),
      new Promise((_, reject) => setTimeout(() => reject(new Error('the roads never finished')), 120000).unref())]);
    const decodings = await chromium.evaluate(sessionId, 'JSON.stringify(globalThis.__decodings)');
    return { version: chromium.version, cases: JSON.parse(answer), decodings: JSON.parse(decodings) };
  } finally {
    await chromium.close();
  }
}

const work = mkdtempSync(join(tmpdir(), 'tovarin-ill-formed-record-'));
try {
  const { version, cases, decodings } = await recordWith(join(work, 'canvas'), hinting);
  const layout = (await recordWith(join(work, 'layout'), '')).cases;
  for (const [name, outcomes] of Object.entries(cases)) {
    for (const road of layoutRoads) outcomes[road] = layout[name][road];
  }
  writeFileSync(join(here, 'expectations.json'), JSON.stringify({ browser: version, font, cases, decodings }, null, 1) + '\n');
  console.log(`recorded ${Object.keys(cases).length} strings with ${version}`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
