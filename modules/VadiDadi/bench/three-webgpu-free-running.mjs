// Resident memory of the real player running the 400-mesh three.js WebGPURenderer scene
// (three-webgpu-memory.js) free: one draw per animation frame, never waiting for the GPU, in its
// window on a private Xvfb. Prints the player's frames and resident set every `interval` seconds,
// and the growth over the run and over its second half. Not a test:
// `node three-webgpu-free-running.mjs [seconds] [interval]` (BUILD, default ./build, holds tovarin-player).
import { spawn, execFileSync } from 'node:child_process';
import { cpSync, existsSync, linkSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { homedir, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { classicModules } from '../tests/three-webgpu/classic-modules.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '../../..');
const seconds = Number(process.argv[2] || 300);
const interval = Number(process.argv[3] || 15);
const build = resolve(process.env.BUILD || 'build');
const player = join(build, 'products/player_core/tovarin-player');
const threeBuild = process.env.THREE_DIR ||
  join(readFileSync(join(homedir(), '.cache/tovarin-deps/current'), 'utf8').trim(), 'three-npm/build');
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

const scratch = mkdtempSync(join(tmpdir(), 'three-free-running-'));
const root = join(scratch, 'runtime');
mkdirSync(root, { recursive: true });
linkSync(player, join(root, 'tovarin-player'));
for (const folder of ['resources', 'console']) cpSync(join(dirname(player), folder), join(root, folder), { recursive: true });
const content = join(scratch, 'content');
cpSync(join(repo, 'tests/deps/webgpu/engine-screen/launcher'), join(content, 'launcher'), { recursive: true });
const game = join(content, 'library', 'free-running');
mkdirSync(game, { recursive: true });
// The engine screen's page: a 640×360 canvas, canonical as the player asks of a first document.
for (const name of ['index.html', 'style.css']) cpSync(join(repo, 'tests/deps/webgpu/engine-screen', name), join(game, name));
writeFileSync(join(game, 'bundle.json'), '{"id": "free-running", "title": "Free running", "description": "400 meshes, never waiting."}\n');
writeFileSync(join(game, 'main.js'), classicModules(['three.core', 'three.nodes', 'three.webgpu'].map((name) =>
  [name, readFileSync(join(threeBuild, name + '.js'), 'utf8')])) + readFileSync(join(here, 'three-webgpu-memory.js'), 'utf8') + `
threeWebGpuMemoryStart(globalThis.classicModules['three.webgpu'], document.getElementById('screen')).then(() => {
  const frame = () => {
    threeWebGpuMemoryDraw();
    if (threeWebGpuMemoryDrawn % 250 === 0) console.log('free-running: frame ' + threeWebGpuMemoryDrawn);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}, (e) => console.log('free-running: failed ' + e));
`);
execFileSync('python3', [join(repo, 'products/player_core/content/stage-player-content.py'), '--content', content, '--output', root],
  { stdio: 'inherit' });

let display = 150;
while (existsSync(`/tmp/.X${display}-lock`)) ++display;
const xvfb = spawn('Xvfb', [`:${display}`, '-screen', '0', '1280x720x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
await sleep(1000);
const log = join(root, 'player.log');
const child = spawn(join(root, 'tovarin-player'), [], {
  stdio: 'ignore',
  env: { ...process.env, DISPLAY: `:${display}`, HOME: root, XDG_STATE_HOME: join(root, 'state'),
    TOVARIN_INSTANCE_LOG_PATH: log, TOVARIN_WINDOW_CONTENT_SIZE: '720x400', TOVARIN_TELEMETRY_DISABLED: '1',
    DBUS_SESSION_BUS_ADDRESS: 'unix:path=' + join(root, 'no-session-bus'),
    VK_ICD_FILENAMES: '/usr/share/vulkan/icd.d/lvp_icd.json' },
});
const rss = () => {
  const line = readFileSync(`/proc/${child.pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmRSS:'));
  return Number(line.split(/\s+/)[1]) / 1024;
};
const drawn = () => {
  const frames = [...(existsSync(log) ? readFileSync(log, 'utf8') : '').matchAll(/free-running: frame (\d+)/g)];
  return frames.length ? Number(frames[frames.length - 1][1]) : 0;
};
const rows = [];
try {
  for (let t = interval; t <= seconds; t += interval) {
    await sleep(interval * 1000);
    if (child.exitCode !== null) throw new Error('the player ended: ' + child.exitCode);
    rows.push({ t, frame: drawn(), mib: rss() });
    console.log(`${String(t).padStart(5)} s  frame ${String(rows.at(-1).frame).padStart(7)}  ${rows.at(-1).mib.toFixed(0).padStart(6)} MiB`);
  }
  const settled = rows.filter((row) => row.frame > 0);
  const half = settled[Math.floor(settled.length / 2)];
  console.log(`growth: ${(settled.at(-1).mib - settled[0].mib).toFixed(0)} MiB from frame ${settled[0].frame}, ` +
    `${(settled.at(-1).mib - half.mib).toFixed(0)} MiB over the second half; range ` +
    `${Math.min(...settled.map((r) => r.mib)).toFixed(0)}–${Math.max(...settled.map((r) => r.mib)).toFixed(0)} MiB`);
} finally {
  child.kill('SIGKILL');
  xvfb.kill();
  rmSync(scratch, { recursive: true, force: true });
}
