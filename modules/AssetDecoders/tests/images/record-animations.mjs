// Records how Chromium plays every file of animated/ into animated/chromium-animations.json:
// - through the ImageDecoder interface, the repetition count and, frame by frame, the duration and
//   the composited pixels (unpremultiplied RGBA after getImageData);
// - through an <img> in the document, which frame a canvas drawImage shows at every animation frame
//   for 3 s: the runs of one frame index with their start and length in milliseconds from the first
//   draw (frame indices by the nearest recorded frame), and the pixels of the first draw;
// - on screen, the frame index each file shows at each screenshot (see screenSamples). Run once:
//   node record-animations.mjs
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { evaluateInChromium } from '../../../AudioEngine/tests/record/chromium.mjs';

const here = join(dirname(fileURLToPath(import.meta.url)), 'animated');
const types = { png: 'image/png', gif: 'image/gif', webp: 'image/webp', avif: 'image/avif' };
const files = readdirSync(here).filter(f => types[f.split('.').pop()]).sort();
const sources = Object.fromEntries(files.map(f => [f, { type: types[f.split('.').pop()],
  base64: readFileSync(join(here, f)).toString('base64') }]));

const page = `<!doctype html><body><script>
const sources = ${JSON.stringify(sources)};
const bytesOf = s => Uint8Array.from(atob(s.base64), c => c.charCodeAt(0));
const pixels = (source, width, height) => {
  const canvas = document.createElement('canvas');
  canvas.width = width; canvas.height = height;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.drawImage(source, 0, 0);
  return Array.from(context.getImageData(0, 0, width, height).data);
};
const nearest = (rgba, frames) => {
  let best = -1, bestDistance = Infinity;
  frames.forEach((frame, i) => {
    let d = 0;
    for (let k = 0; k < rgba.length; ++k) d += Math.abs(rgba[k] - frame.rgba[k]);
    if (d < bestDistance) { bestDistance = d; best = i; }
  });
  return best;
};
window.__done = (async () => {
  const out = {};
  for (const [name, source] of Object.entries(sources)) {
    const decoder = new ImageDecoder({ data: bytesOf(source), type: source.type });
    await decoder.tracks.ready;
    const track = decoder.tracks.selectedTrack;
    await decoder.completed;
    const frames = [];
    for (let i = 0; i < track.frameCount; ++i) {
      const { image } = await decoder.decode({ frameIndex: i });
      frames.push({ durationUs: image.duration, width: image.displayWidth, height: image.displayHeight,
                    rgba: pixels(image, image.displayWidth, image.displayHeight) });
      image.close();
    }
    out[name] = { repetitionCount: track.repetitionCount === Infinity ? 'Infinity' : track.repetitionCount,
                  frameCount: track.frameCount, frames };
  }
  // Every file in the document at once, sampled on each animation frame.
  const players = await Promise.all(Object.entries(sources).map(async ([name, source]) => {
    const img = document.createElement('img');
    img.src = URL.createObjectURL(new Blob([bytesOf(source)], { type: source.type }));
    document.body.appendChild(img);
    await img.decode();
    return { name, img, runs: [] };
  }));
  await new Promise(resolve => {
    let first = null;
    const step = now => {
      if (first === null) first = now;
      const t = now - first;
      for (const p of players) {
        const frames = out[p.name].frames;
        const rgba = pixels(p.img, frames[0].width, frames[0].height);
        if (!p.firstDraw) p.firstDraw = rgba;
        const index = nearest(rgba, frames);
        const last = p.runs[p.runs.length - 1];
        if (last && last.index === index) last.lengthMs = Math.round(t - last.startMs);
        else p.runs.push({ index, startMs: Math.round(t), lengthMs: 0 });
      }
      if (t < 3000) requestAnimationFrame(step); else resolve();
    };
    requestAnimationFrame(step);
  });
  for (const p of players) { out[p.name].shown = p.runs; out[p.name].firstDraw = p.firstDraw; }
  return JSON.stringify(out);
})();
</script>`;

// The same files on screen, ten times their size in a grid, read back from screenshots taken as
// fast as Chromium gives them for 3.5 s: at each, the frame index every file shows (the nearest of
// its recorded frames over the page's white), timed from the first screenshot at the middle of its
// request, and how long the request took.
const grid = Object.keys(sources).map((name, k) => ({ name, left: (k % 3) * 100, top: Math.floor(k / 3) * 80 }));
const screenPage = frames => `<!doctype html><body style="margin:0;background:#fff">${grid.map(g =>
  `<img style="position:absolute;left:${g.left}px;top:${g.top}px;width:${frames[g.name][0].width * 10}px;` +
  `height:${frames[g.name][0].height * 10}px;image-rendering:pixelated" ` +
  `src="data:${sources[g.name].type};base64,${sources[g.name].base64}">`).join('')}
<script>window.__done = Promise.all(Array.from(document.images, i => i.decode())).then(() => 'shown');</script></body>`;

async function screenSamples(frames) {
  const shots = [];
  const work = mkdtempSync(join(tmpdir(), 'image-screens-'));
  try {
    writeFileSync(join(work, 'page.html'), screenPage(frames));
    await evaluateInChromium(join(work, 'page.html'), join(work, 'profile'), async send => {
      for (let ready = false; !ready;) {
        const r = await send('Runtime.evaluate', { expression: 'Array.from(document.images).every(i => i.complete)', returnByValue: true });
        ready = r.result?.result?.value === true;
        if (!ready) await new Promise(r => setTimeout(r, 20));
      }
      const t0 = Date.now();
      while (Date.now() - t0 < 3500) {
        const before = Date.now();
        const shot = await send('Page.captureScreenshot', { format: 'png' });
        const after = Date.now();
        shots.push({ t: Math.round((before + after) / 2 - t0), span: after - before,
                     png: Buffer.from(shot.result.data, 'base64') });
      }
    });
    const samples = Object.fromEntries(grid.map(g => [g.name, []]));
    for (const [k, shot] of shots.entries()) {
      const file = join(work, `shot${k}.png`);
      writeFileSync(file, shot.png);
      const size = execFileSync('convert', [file, '-format', '%w %h', 'info:'], { encoding: 'utf8' }).split(' ').map(Number);
      const rgba = execFileSync('convert', [file, '-depth', '8', 'rgba:-'], { maxBuffer: 1 << 26 });
      for (const g of grid) {
        const { width, height } = frames[g.name][0];
        let best = -1, bestDistance = Infinity;
        frames[g.name].forEach((frame, i) => {
          let d = 0;
          for (let y = 0; y < height; ++y) for (let x = 0; x < width; ++x) {
            const at = ((g.top + y * 10 + 5) * size[0] + g.left + x * 10 + 5) * 4;
            const a = frame.rgba[(y * width + x) * 4 + 3] / 255;
            for (let c = 0; c < 3; ++c) d += Math.abs(rgba[at + c] - (frame.rgba[(y * width + x) * 4 + c] * a + 255 * (1 - a)));
          }
          if (d < bestDistance) { bestDistance = d; best = i; }
        });
        samples[g.name].push([shot.t, best, shot.span]);
      }
    }
    return samples;
  } finally {
    rmSync(work, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
}

const version = execFileSync('chromium', ['--version'], { encoding: 'utf8' }).split(' built')[0].trim();
const table = entries => `{\n${Object.entries(entries).map(([k, v]) => `  ${JSON.stringify(k)}: ${JSON.stringify(v)}`).join(',\n')}\n}\n`;
const work = mkdtempSync(join(tmpdir(), 'image-animations-'));
try {
  writeFileSync(join(work, 'page.html'), page);
  const result = JSON.parse(await evaluateInChromium(join(work, 'page.html'), join(work, 'profile')));
  const screens = await screenSamples(Object.fromEntries(Object.entries(result).map(([k, v]) => [k, v.frames])));
  for (const [name, samples] of Object.entries(screens)) result[name].screen = samples;
  writeFileSync(join(here, 'chromium-animations.json'), table({ recordedWith: version, ...result }));
} finally {
  rmSync(work, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
}
