// Records Chromium's decode of every corpus file into chromium-expectations.json: each file goes
// into an <img> as a data: URL (so the canvas stays readable), is drawn at its natural size and read
// back with getImageData. Files Chromium refuses are recorded as refused. The AVIF grids of grids/ and
// the hostile files make-hostile.py writes (too large to commit or to read back whole) go into
// chromium-samples.json: their size and the texels of a 16 x 16 lattice and the first tile seam.
// Run once:
//   node record.mjs              (the damaged files of damaged/: node record.mjs --damaged)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { evaluateInChromium } from '../../../AudioEngine/tests/record/chromium.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const types = { png: 'image/png', gif: 'image/gif', webp: 'image/webp', hdr: 'image/vnd.radiance', jpg: 'image/jpeg',
  bmp: 'image/bmp', ico: 'image/x-icon', cur: 'image/x-icon', pgm: 'image/x-portable-graymap',
  ppm: 'image/x-portable-pixmap', tga: 'image/x-tga', psd: 'image/vnd.adobe.photoshop', avif: 'image/avif' };
// Every file of `dir` whose kind a browser may show, by name, as a data: URL.
const sourcesOf = (dir, prefix = '') => Object.fromEntries(readdirSync(dir).filter(f => types[f.split('.').pop()]).sort()
  .map(f => [prefix + f, `data:${types[f.split('.').pop()]};base64,${readFileSync(join(dir, f)).toString('base64')}`]));
const files = readdirSync(here).filter(f => types[f.split('.').pop()]).sort();
const sources = sourcesOf(here);

const drawnPage = sources => `<!doctype html><script>
const sources = ${JSON.stringify(sources)};
window.__done = (async () => {
  const out = {};
  for (const [name, url] of Object.entries(sources)) {
    const img = new Image();
    img.src = url;
    try { await img.decode(); } catch (e) { out[name] = { refused: true }; continue; }
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth; canvas.height = img.naturalHeight;
    const context = canvas.getContext('2d');
    context.drawImage(img, 0, 0);
    const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
    out[name] = { width: canvas.width, height: canvas.height, rgba: Array.from(data) };
  }
  return JSON.stringify(out);
})();
</script>`;

const version = execFileSync('chromium', ['--version'], { encoding: 'utf8' }).split(' built')[0].trim();
// One entry a line, so a re-recording shows per file in a diff.
const table = entries => `{\n${Object.entries(entries).map(([k, v]) => `  ${JSON.stringify(k)}: ${JSON.stringify(v)}`).join(',\n')}\n}\n`;
const work = mkdtempSync(join(tmpdir(), 'image-corpus-'));
// With --damaged, only the damaged files of make-damaged.py, into damaged/chromium-damaged.json.
if (process.argv.includes('--damaged')) {
  try {
    writeFileSync(join(work, 'damaged.html'), drawnPage(sourcesOf(join(here, 'damaged'))));
    const result = JSON.parse(await evaluateInChromium(join(work, 'damaged.html'), join(work, 'profile-damaged')));
    writeFileSync(join(here, 'damaged', 'chromium-damaged.json'), table({ recordedWith: version, ...result }));
  } finally {
    rmSync(work, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
  process.exit(0);
}
try {
  writeFileSync(join(work, 'page.html'), drawnPage(sources));
  const result = JSON.parse(await evaluateInChromium(join(work, 'page.html'), join(work, 'profile')));
  writeFileSync(join(here, 'chromium-expectations.json'), table({ recordedWith: version, ...result }));
  // libwebp's own decoder, as a second oracle for the WebP files: its PAM output's RGBA bytes.
  const dwebp = {};
  for (const name of files.filter(f => f.endsWith('.webp'))) {
    try {
      const pam = execFileSync('dwebp', ['-quiet', join(here, name), '-pam', '-o', '-']);
      const header = pam.indexOf('ENDHDR\n') + 7;
      const size = /WIDTH (\d+)\nHEIGHT (\d+)/.exec(pam.subarray(0, header).toString());
      dwebp[name] = { width: Number(size[1]), height: Number(size[2]), rgba: Array.from(pam.subarray(header)) };
    } catch (e) {
      dwebp[name] = { refused: true };
    }
  }
  const tool = execFileSync('dwebp', ['-version'], { encoding: 'utf8' }).trim();
  writeFileSync(join(here, 'dwebp-expectations.json'), table({ recordedWith: `dwebp ${tool}`, ...dwebp }));

  const hostile = join(work, 'hostile');
  execFileSync('python3', [join(here, 'make-hostile.py'), hostile]);
  const sampled = [
    ...readdirSync(join(here, 'grids')).sort().map(f => [`grids/${f}`, join(here, 'grids', f)]),
    ...readdirSync(hostile).sort().map(f => [f, join(hostile, f)])];
  const sampledSources = Object.fromEntries(sampled.map(([name, path]) => [name,
    `data:${types[name.split('.').pop()]};base64,${readFileSync(path).toString('base64')}`]));
  writeFileSync(join(work, 'samples.html'), `<!doctype html><script>
const sources = ${JSON.stringify(sampledSources)};
window.__done = (async () => {
  const out = {};
  for (const [name, url] of Object.entries(sources)) {
    const img = new Image();
    img.src = url;
    try { await img.decode(); } catch (e) { out[name] = { refused: true }; continue; }
    const w = img.naturalWidth, h = img.naturalHeight;
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 1;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.imageSmoothingEnabled = false;
    const points = [];
    const seen = new Set();
    const at = (x, y) => {
      if (x < 0 || y < 0 || x >= w || y >= h || seen.has(x + ',' + y)) return;
      seen.add(x + ',' + y);
      context.clearRect(0, 0, 1, 1);
      context.drawImage(img, x, y, 1, 1, 0, 0, 1, 1);
      points.push([x, y, ...context.getImageData(0, 0, 1, 1).data]);
    };
    for (let j = 0; j < 16; ++j)
      for (let i = 0; i < 16; ++i) at(Math.floor(i * (w - 1) / 15), Math.floor(j * (h - 1) / 15));
    for (const [x, y] of [[63, 63], [64, 63], [63, 64], [64, 64]]) at(x, y);
    out[name] = { width: w, height: h, points };
  }
  return JSON.stringify(out);
})();
</script>`);
  const samples = JSON.parse(await evaluateInChromium(join(work, 'samples.html'), join(work, 'profile-samples')));
  writeFileSync(join(here, 'chromium-samples.json'), table({ recordedWith: version, ...samples }));
} finally {
  rmSync(work, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
}
