// Chromium's figures for the workloads of graph-bench.js, which web_audio_graph_bench runs in the
// runtime: headless Chromium plays into a PulseAudio null sink of the bench's own, as the runtime's
// bench does. Chromium's page cannot read its resident memory, so it reports none.
// Usage: node graph_bench.mjs   (needs chromium and pulseaudio)
import { evaluateInChromium } from '../../AudioEngine/tests/record/chromium.mjs';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const work = mkdtempSync(join(tmpdir(), 'web-audio-bench-'));
const env = { ...process.env, PULSE_RUNTIME_PATH: work, XDG_RUNTIME_DIR: work, HOME: work,
              PULSE_STATE_PATH: join(work, 'state'), PULSE_SERVER: `unix:${work}/native` };
delete env.DBUS_SESSION_BUS_ADDRESS;
mkdirSync(join(work, '.config', 'pulse'), { recursive: true });
writeFileSync(join(work, '.config', 'pulse', 'daemon.conf'), 'default-sample-rate = 48000\n');
const daemon = spawn('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit',
  '--use-pid-file=no', `--load=module-native-protocol-unix socket=${work}/native auth-anonymous=1`,
  '--load=module-null-sink sink_name=tovarin_sink rate=48000 channels=2 format=float32le'],
{ env, stdio: 'ignore' });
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
  Object.assign(process.env, env);
  const page = `<!doctype html><script>${readFileSync(join(here, 'graph-bench.js'), 'utf8')}
window.__done = graphBench(null).then((v) => JSON.stringify(v), (e) => 'failed: ' + e);</script>`;
  writeFileSync(join(work, 'page.html'), page);
  console.log('chromium: ' + await evaluateInChromium(join(work, 'page.html'), join(work, 'profile')));
} finally {
  daemon.kill('SIGTERM');
  await sleep(500);
  rmSync(work, { recursive: true, force: true });
}
