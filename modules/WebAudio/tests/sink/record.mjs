// Plays each sink/*.page.js in headless Chromium into a PulseAudio null sink of its own, records the
// sink's monitor with parec and writes what analysis.js reads from it, with the page's own outcome,
// into ../expectations/sink.json; the runtime's sink test plays the same pages and compares.
// Usage: node record.mjs   (needs chromium, pulseaudio, pactl and parec)
import { evaluateInChromium } from '../../../AudioEngine/tests/record/chromium.mjs';
import { execFileSync, spawn } from 'node:child_process';
import { closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { homedir, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const here = dirname(fileURLToPath(import.meta.url));
const libraries = process.env.TOVARIN_WEB_AUDIO_LIBRARIES ||
  join(process.env.TOVARIN_DEPS_DIR || join(homedir(), '.cache', 'tovarin-deps'), 'v1', 'web-audio-libraries');
const analysis = readFileSync(join(here, 'analysis.js'), 'utf8');
const version = execFileSync('chromium', ['--version'], { encoding: 'utf8' }).trim();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The scripts of a page in order, each as [name, text]; "//# requires <path> as-script" loads an
// ES module's text as a classic script (its exports become globals).
export function pageScripts(file) {
  const text = readFileSync(join(here, file), 'utf8');
  const scripts = [['harness.js', readFileSync(join(here, '..', 'cases', 'harness.js'), 'utf8')],
                   ['runner.js', readFileSync(join(here, 'runner.js'), 'utf8')]];
  for (const line of text.split('\n').filter((l) => l.startsWith('//# requires '))) {
    const [path, mode] = line.slice(13).trim().split(/\s+/);
    let library = readFileSync(join(libraries, path), 'utf8');
    if (mode === 'as-script') library = library.replace(/^export /gm, '');
    scripts.push([path, library]);
  }
  scripts.push([file, text], ['start.js', 'runSinkCase();']);
  return scripts;
}

// The files a page declares in `sinkAssets` (name to a function giving an ArrayBuffer), made by the
// page's own code; the runtime's test puts them in the game's bundle.
function pageAssets(file) {
  const context = vm.createContext({ Math, Uint8Array, DataView, ArrayBuffer });
  context.globalThis = context;
  vm.runInContext(readFileSync(join(here, '..', 'cases', 'harness.js'), 'utf8'), context);
  vm.runInContext(readFileSync(join(here, file), 'utf8'), context);
  const assets = {};
  for (const [name, make] of Object.entries(context.sinkAssets || {})) assets[name] = Buffer.from(make());
  return assets;
}

async function record(file) {
  const work = mkdtempSync(join(tmpdir(), 'web-audio-sink-'));
  const env = { ...process.env, PULSE_RUNTIME_PATH: work, XDG_RUNTIME_DIR: work, HOME: work,
                PULSE_STATE_PATH: join(work, 'state'), PULSE_SERVER: `unix:${work}/native` };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  // Chromium follows the server's default rate: the sink's, as in the runtime's test.
  mkdirSync(join(work, '.config', 'pulse'), { recursive: true });
  writeFileSync(join(work, '.config', 'pulse', 'daemon.conf'), 'default-sample-rate = 48000\n');
  const daemon = spawn('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit',
    '--use-pid-file=no', `--load=module-native-protocol-unix socket=${work}/native auth-anonymous=1`,
    '--load=module-null-sink sink_name=tovarin_sink rate=48000 channels=2 format=float32le'],
  { env, stdio: 'ignore' });
  const scripts = pageScripts(file);
  const page = '<!doctype html><title>sink</title>' +
    scripts.map(([, text]) => `<script>${text.replace(/<\/script/g, '<\\/script')}</script>`).join('\n');
  const assets = pageAssets(file);
  const server = createServer((req, res) => {
    const asset = assets[req.url.slice(1)];
    res.setHeader('content-type', asset ? 'audio/wav' : 'text/html');
    res.end(asset || page);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  let recorder;
  try {
    for (let i = 0; ; i++) {
      try {
        execFileSync('pactl', ['info'], { env, stdio: 'ignore' });
        break;
      } catch (error) {
        if (i === 200) throw new Error('pulseaudio did not answer');
        await sleep(100);
      }
    }
    const capture = join(work, 'capture.raw');
    const out = openSync(capture, 'w');
    recorder = spawn('parec', ['--device=tovarin_sink.monitor', '--format=float32le', '--rate=48000',
      '--channels=2', '--latency-msec=20'], { env, stdio: ['ignore', out, 'ignore'] });
    closeSync(out);
    // parec takes a moment to connect: the page starts once the capture grows.
    for (let i = 0; statSync(capture).size < 48000 * 8 * 0.2; i++) {
      if (i === 200) throw new Error('parec records nothing');
      await sleep(50);
    }
    Object.assign(process.env, env);
    const outcome = await evaluateInChromium(`http://127.0.0.1:${server.address().port}/`, join(work, 'profile'));
    await sleep(500);
    recorder.kill('SIGKILL');
    await sleep(200);
    const bytes = readFileSync(capture);
    if (process.env.SINK_KEEP) writeFileSync(join(process.env.SINK_KEEP, file + '.raw'), bytes);
    const samples = new Float32Array(bytes.buffer, bytes.byteOffset, Math.floor(bytes.length / 4));
    const context = vm.createContext({ Math });
    vm.runInContext(analysis, context);
    context.samples = samples;
    const phases = JSON.parse(vm.runInContext('JSON.stringify(analyseCapture(samples, 48000))', context));
    return { outcome: JSON.parse(outcome), phases };
  } finally {
    if (recorder) recorder.kill('SIGKILL');
    daemon.kill('SIGTERM');
    server.close();
    await sleep(500);
    rmSync(work, { recursive: true, force: true });
  }
}

// With page names as arguments (`node record.mjs rewire`), only those pages are recorded again and
// the others keep what was recorded for them.
if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const expectations = join(here, '..', 'expectations', 'sink.json');
  const only = process.argv.slice(2);
  const cases = only.length ? JSON.parse(readFileSync(expectations, 'utf8')).cases : {};
  for (const file of readdirSync(here).filter((f) => f.endsWith('.page.js')).sort()) {
    const name = file.slice(0, -'.page.js'.length);
    if (only.length && !only.includes(name)) continue;
    cases[name] = await record(file);
    console.log(`recorded ${file}: ${JSON.stringify(cases[name])}`);
  }
  const sorted = Object.fromEntries(Object.keys(cases).sort().map((k) => [k, cases[k]]));
  writeFileSync(expectations, JSON.stringify({ chromium: version, cases: sorted }, null, 1) + '\n');
}
