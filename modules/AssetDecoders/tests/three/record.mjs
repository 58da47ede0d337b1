// Records Chromium's answers for the three.js glTF acceptance into this folder, once (CI reads the
// files and starts no browser):
// - chromium-gltf-scene.json: gltf-scene.js drawn with three's own WASM decoders (meshopt_decoder
//   and the Basis transcoder), with WebGL as the other three.js recordings run it, on llvmpipe
//   through ANGLE's GL back end under Xvfb (DISPLAY_FOR_CHROMIUM, default :71);
// - chromium-blocks.json: the module's BC7, BC3 and ETC outputs of the scene's two textures (from
//   ktxcpu_dump_blocks, the build's tool) decoded by Chromium's software WebGL (SwiftShader, which
//   has all three), against the module's RGBA8 output.
// The pages come from a server on 127.0.0.1, since module scripts, workers and WASM need an http
// origin. Usage: node record.mjs BUILD/modules/AssetDecoders/ktxcpu_dump_blocks
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { readFileSync, writeFileSync, existsSync, statSync } from 'node:fs';
import { dirname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startChromium } from '../../../DomCore/tests/record-support/devtools-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const deps = readFileSync(join(process.env.HOME, '.cache/tovarin-deps/current'), 'utf8').trim();
const roots = { three: process.env.THREE_DIR || join(deps, 'three-npm'), here };
const types = { '.js': 'text/javascript', '.html': 'text/html', '.wasm': 'application/wasm', '.json': 'application/json' };

const server = createServer((request, response) => {
  const [, root, ...rest] = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname).split('/');
  const path = roots[root] && normalize(join(roots[root], ...rest));
  if (!path || !path.startsWith(roots[root]) || !existsSync(path) || !statSync(path).isFile()) {
    response.writeHead(404).end();
    return;
  }
  const dot = path.lastIndexOf('.');
  response.writeHead(200, { 'content-type': types[path.slice(dot)] || 'application/octet-stream' });
  response.end(readFileSync(path));
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

const dumpTool = process.argv[2];
if (!dumpTool) throw new Error('usage: node record.mjs BUILD/modules/AssetDecoders/ktxcpu_dump_blocks');
const textures = ['colour.ktx2', 'normal.ktx2'];
const dumped = JSON.parse(execFileSync(dumpTool, textures.map((name) => join(here, 'scene', name)),
                                       { encoding: 'utf8', maxBuffer: 1 << 28 }));

process.env.DISPLAY = process.env.DISPLAY_FOR_CHROMIUM || ':71';

// Opens PAGE and waits (up to 60 s) for its <pre id="out"> to leave "pending".
async function answer(chromium, page) {
  const { targetId } = await chromium.send('Target.createTarget', { url: `${origin}/here/${page}` });
  const { sessionId } = await chromium.send('Target.attachToTarget', { targetId, flatten: true });
  const end = Date.now() + 60000;
  for (;;) {
    const text = await chromium.evaluate(sessionId, "document.getElementById('out') ? document.getElementById('out').textContent : 'pending'");
    if (text !== 'pending') {
      if (!text.startsWith('{')) throw new Error(`${page}: ${text}`);
      return JSON.parse(text);
    }
    if (Date.now() > end) throw new Error(`${page}: no answer in 60 s`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

async function recordScene() {
  const chromium = startChromium('gltf-scene-', { gpu: ['--use-gl=angle', '--use-angle=gl', '--ignore-gpu-blocklist'] });
  try {
    const scene = await answer(chromium, 'page.html');
    scene.chromium = chromium.version;
    writeFileSync(join(here, 'chromium-gltf-scene.json'), JSON.stringify(scene));
    console.log('scene:', scene.pixels.length / 4, 'pixels, error', scene.error, JSON.stringify(scene.textures));
  } finally {
    await chromium.close();
  }
}

// Every level of every block output, with its difference from the RGBA8 output as Chromium decodes
// it; one small level keeps its decoded pixels, for the player's own WebGL to be held against.
async function recordBlocks() {
  const chromium = startChromium('gltf-blocks-', { gpu: ['--disable-gpu', '--use-angle=swiftshader', '--enable-unsafe-swiftshader'] });
  try {
    const { targetId } = await chromium.send('Target.createTarget', { url: `${origin}/here/blocks/page.html` });
    const { sessionId } = await chromium.send('Target.attachToTarget', { targetId, flatten: true });
    const images = [];
    dumped.forEach((file, index) => {
      for (const target of ['bc7', 'bc3', 'etc']) {
        file.targets[target].levels.forEach((level, number) => {
          // WebGL takes block images whose sides are not multiples of 4 only below level 0.
          if (level.width % 4 !== 0 || level.height % 4 !== 0) return;
          images.push({ file: textures[index], target, format: file.targets[target].format, level: number,
                        width: level.width, height: level.height, bytes: level.bytes,
                        rgba: file.targets.rgba8.levels[number].bytes });
        });
      }
    });
    for (;;) {
      if (await chromium.evaluate(sessionId, "typeof decodeBlocks === 'function'")) break;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    const decoded = await chromium.evaluate(sessionId, `decodeBlocks(${JSON.stringify(images.map(
      ({ format, width, height, bytes }) => ({ format, width, height, bytes })))})`);
    const entries = images.map((image, i) => {
      const ours = Buffer.from(image.rgba, 'base64');
      const theirs = Buffer.from(decoded[i].pixels, 'base64');
      let max = 0;
      let total = 0;
      for (let b = 0; b < ours.length; ++b) {
        const d = Math.abs(ours[b] - theirs[b]);
        max = Math.max(max, d);
        total += d;
      }
      const entry = { file: image.file, target: image.target, format: image.format, level: image.level,
                      width: image.width, height: image.height, blocksSha256: sha256(Buffer.from(image.bytes, 'base64')),
                      rgbaSha256: sha256(ours), error: decoded[i].error, sameSize: ours.length === theirs.length,
                      maxDifference: max, meanDifference: total / ours.length };
      if (image.width === 16 && image.height === 16) {
        entry.blocks = image.bytes;
        entry.decoded = decoded[i].pixels;
      }
      return entry;
    });
    writeFileSync(join(here, 'chromium-blocks.json'), JSON.stringify({ chromium: chromium.version, entries }, null, 1) + '\n');
    for (const e of entries) {
      if (e.level === 0) console.log('blocks:', e.file, e.target, e.format, 'error', e.error, 'max', e.maxDifference, 'mean', e.meanDifference.toFixed(3));
    }
  } finally {
    await chromium.close();
  }
}

try {
  if (process.env.RECORD !== 'blocks') await recordScene();
  if (process.env.RECORD !== 'scene') await recordBlocks();
} finally {
  server.close();
}
