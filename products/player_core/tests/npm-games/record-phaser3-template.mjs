// Records what headless Chromium does playing Phaser's webpack project template as its own
// `npm run build` made it (the set-up builds it into DEPS/phaser3-project-template: index.html,
// assets/ and the bundle in build/): the folder is served at the root of a site from 127.0.0.1 by
// Python's http.server, as the template's own dev server serves it, and loaded in a 1280 x 720 view.
// Its scene is Phaser's logo moving up and down the 800 x 600 canvas for ever; it takes no input,
// and is given the same click and key press the player's test gives it. Kept: the console.log
// lines from the load to two seconds after the input; where the canvas lies on the page; the mean
// colour of the page beside the canvas and of the canvas's bare corner; the logo's box as drawn
// (its columns, and its height where no edge of the canvas cuts it) and its mean colour, from
// screenshots taken through six seconds (one and a half times the scene's period); and the lowest
// row the logo reaches. Writes phaser3-template.json; the player's test plays the same folder and
// compares.
// Usage: node record-phaser3-template.mjs [DEPS]   (Node 20, chromium and python3 on PATH)
import { readFileSync, writeFileSync } from 'node:fs';
import { homedir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { decodePng } from '../../../../modules/DomCore/tests/record-support/png.mjs';
import { serveFolder, startChromium } from '../../../../modules/DomCore/tests/record-support/devtools-pipe.mjs';
import { openGamePage } from './open-page.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const deps = process.argv[2] ?? process.env.TOVARIN_DEPS_DIR ??
  readFileSync(join(homedir(), '.cache', 'tovarin-deps', 'current'), 'utf8').trim();
const site = join(deps, 'phaser3-project-template');
// A pixel is the logo's where a channel stands above this over the canvas's black.
const kLogoLevel = 24;

const { server, port } = await serveFolder(site);
const hook = `window.__gameLines = [];
const gameLog = console.log;
console.log = function (...args) { window.__gameLines.push(args.map(String).join(' ')); return gameLog.apply(console, args); };`;
const browser = startChromium('tovarin-phaser3-template-chromium-');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function shot(sessionId, region) {
  const { data } = await browser.send('Page.captureScreenshot', { format: 'png', clip: { ...region, scale: 1 } }, sessionId);
  return decodePng(Buffer.from(data, 'base64'));
}
function mean(image) {
  const sum = [0, 0, 0];
  for (let i = 0; i < image.width * image.height; i++)
    for (let k = 0; k < 3; k++) sum[k] += image.pixels[i * image.channels + k];
  return sum.map((value) => Math.round(value / (image.width * image.height)));
}
// The logo's box in a shot of the canvas (screen coordinates) and the mean colour inside it.
function logoIn(image, canvas) {
  let left = Infinity, right = -1, top = Infinity, bottom = -1;
  for (let y = 0; y < image.height; y++)
    for (let x = 0; x < image.width; x++) {
      const at = (y * image.width + x) * image.channels;
      if (Math.max(image.pixels[at], image.pixels[at + 1], image.pixels[at + 2]) > kLogoLevel) {
        left = Math.min(left, x); right = Math.max(right, x); top = Math.min(top, y); bottom = Math.max(bottom, y);
      }
    }
  if (right < 0) return null;
  const sum = [0, 0, 0];
  for (let y = top; y <= bottom; y++)
    for (let x = left; x <= right; x++)
      for (let k = 0; k < 3; k++) sum[k] += image.pixels[(y * image.width + x) * image.channels + k];
  const count = (right - left + 1) * (bottom - top + 1);
  return { left: canvas.x + left, right: canvas.x + right, top: canvas.y + top, bottom: canvas.y + bottom,
           mean: sum.map((value) => Math.round(value / count)) };
}

try {
  const sessionId = await openGamePage(browser, `http://127.0.0.1:${port}/`, hook);
  await sleep(2000);
  const canvas = await browser.evaluate(sessionId, `(() => {
    const box = document.querySelector('canvas').getBoundingClientRect();
    return { x: box.left, y: box.top, width: box.width, height: box.height };
  })()`);
  for (const type of ['mousePressed', 'mouseReleased'])
    await browser.send('Input.dispatchMouseEvent', { type, x: 640, y: 360, button: 'left', clickCount: 1 }, sessionId);
  for (const type of ['keyDown', 'keyUp'])
    await browser.send('Input.dispatchKeyEvent', { type, key: ' ', code: 'Space', windowsVirtualKeyCode: 32 }, sessionId);
  await sleep(2000);
  const regions = {
    page: { x: canvas.x + canvas.width + 40, y: canvas.y + 40, width: 200, height: 200 },
    corner: { x: canvas.x + 10, y: canvas.y + canvas.height - 110, width: 100, height: 100 },
  };
  const colours = {};
  for (const [name, region] of Object.entries(regions)) colours[name] = mean(await shot(sessionId, region));
  // The logo through one and a half periods: its columns and its mean colour where it is whole.
  const whole = [];
  let lowest = -1;
  for (const until = Date.now() + 6000; Date.now() < until;) {
    const logo = logoIn(await shot(sessionId, canvas), canvas);
    if (!logo) throw new Error('a shot showed no logo');
    lowest = Math.max(lowest, logo.bottom);
    if (logo.top > canvas.y && logo.bottom < canvas.y + canvas.height - 1) whole.push(logo);
    await sleep(50);
  }
  if (whole.length === 0) throw new Error('the logo never showed whole');
  const median = (values) => values.slice().sort((a, b) => a - b)[values.length >> 1];
  const logo = {
    left: median(whole.map((each) => each.left)), right: median(whole.map((each) => each.right)),
    height: median(whole.map((each) => each.bottom - each.top + 1)),
    mean: [0, 1, 2].map((k) => median(whole.map((each) => each.mean[k]))),
    lowest,
  };
  const lines = await browser.evaluate(sessionId, 'window.__gameLines');
  writeFileSync(join(here, 'phaser3-template.json'),
    JSON.stringify({ browser: browser.version, lines, canvas, regions, colours, logo, shots: whole.length }, null, 1) + '\n');
  console.log(`Recorded ${lines.length} lines and ${whole.length} whole logos with ${browser.version}.`);
} finally {
  await browser.close();
  server.kill();
}
