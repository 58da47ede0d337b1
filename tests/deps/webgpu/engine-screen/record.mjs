// Records the engine screen page (screen.js on index.html and style.css) as headless Chromium 156
// shows it (WebGPU on SwiftShader), at frames 1, 60 and 300 of each engine, into
// chromium-<engine>-<frame>.png: the 720 × 400 viewport the player's window also has. Run once by
// hand (`node record.mjs [engine…]`, all of them without names; engines from the setup cache); CI
// reads the PNG files and starts no browser.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { homedir, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { readFromPage } from '../../../../modules/WebGpuBinding/tests/oracle/chromium-pipe.mjs';
import { classicModules } from '../../../../modules/VadiDadi/tests/three-webgpu/classic-modules.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const deps = readFileSync(join(homedir(), '.cache/tovarin-deps/current'), 'utf8').trim();
const engines = {
  three: {
    script: classicModules(['three.core', 'three.nodes', 'three.webgpu'].map((name) =>
      [name, readFileSync(join(deps, 'three-npm/build', name + '.js'), 'utf8')])),
    value: "globalThis.classicModules['three.webgpu']",
  },
  babylon: { script: readFileSync(join(deps, 'babylonjs-npm/babylon.js'), 'utf8'), value: 'BABYLON' },
  devices: { script: '', value: 'null' },
  refused: { script: '', value: 'null' },
};
const chosen = process.argv.slice(2);
const page = readFileSync(join(here, 'index.html'), 'utf8');
for (const [name, engine] of Object.entries(engines).filter(([name]) => chosen.length === 0 || chosen.includes(name))) {
  const work = mkdtempSync(join(tmpdir(), 'engine-screen-'));
  writeFileSync(join(work, 'engine.js'), engine.script);
  writeFileSync(join(work, 'screen.js'), readFileSync(join(here, 'screen.js'), 'utf8'));
  writeFileSync(join(work, 'start.js'),
    `engineScreen(${JSON.stringify(name)}, ${engine.value}, document.getElementById('screen'));\n`);
  writeFileSync(join(work, 'page.html'), page
    .replace('</head>', `<style>${readFileSync(join(here, 'style.css'), 'utf8')}</style></head>`)
    .replace('</body>', '<script src="engine.js"></script><script src="screen.js"></script>' +
      '<script src="start.js"></script></body>'));
  const steps = [];
  const wait = "globalThis.engineScreenShown === 'starting' ? undefined : globalThis.engineScreenShown";
  steps.push(wait);
  for (const frame of [1, 60, 300]) {
    steps.push(`engineScreenTo(${frame})`);
    steps.push({ screenshot: join(here, `chromium-${name}-${frame}.png`) });
  }
  const values = await readFromPage(pathToFileURL(join(work, 'page.html')).href, steps, 600000,
    { width: 720, height: 400 });
  rmSync(work, { recursive: true, force: true });
  console.log(name, values.join(' | '));
  if (values.some((value) => typeof value !== 'string' || value.startsWith('failed'))) process.exit(1);
}
process.exit(0);
