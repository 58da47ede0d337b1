// Records what headless Chromium does playing Phaser's Coin Clicker as its template's own vite build
// made it (the set-up builds it into DEPS/phaser-coin-clicker/dist): the folder is served at the
// root of a site from 127.0.0.1 by Python's http.server, as Vite's root paths (/style.css,
// /favicon.png, /assets/...) expect, and loaded in a 1280 x 720 view. Once the menu has settled, a
// click starts the game. Kept: the console.log lines from the load to a second after the click;
// the mean colour of two screen regions, the background's lower left corner (nothing else is drawn
// there in either scene) and the menu's "Click to Start!" text, each on the menu and after the
// click. Writes coin-clicker.json; the player's test plays the same folder and compares.
// Usage: node record-coin-clicker.mjs [DEPS]   (Node 20, chromium and python3 on PATH)
import { execFileSync } from 'node:child_process';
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
const site = join(deps, 'phaser-coin-clicker', 'dist');

// The regions, in screen pixels of the 1280 x 720 view: the game's 1024 x 768 fitted and centred
// (scale 0.9375, 160 pixels from the left).
const regions = {
  background: { x: 197, y: 609, width: 94, height: 85 },
  instructions: { x: 499, y: 487, width: 282, height: 57 },
};

async function meanColour(browser, sessionId, region) {
  const { data } = await browser.send('Page.captureScreenshot', { format: 'png', clip: { ...region, scale: 1 } }, sessionId);
  const image = decodePng(Buffer.from(data, 'base64'));
  const sum = [0, 0, 0];
  for (let i = 0; i < image.width * image.height; i++)
    for (let k = 0; k < 3; k++) sum[k] += image.pixels[i * image.channels + k];
  return sum.map((value) => Math.round(value / (image.width * image.height)));
}

const { server, port } = await serveFolder(site);
const hook = `window.__gameLines = [];
const gameLog = console.log;
console.log = function (...args) { window.__gameLines.push(args.map(String).join(' ')); return gameLog.apply(console, args); };`;
const browser = startChromium('tovarin-coin-clicker-chromium-');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
try {
  const sessionId = await openGamePage(browser, `http://127.0.0.1:${port}/`, hook);
  const click = async () => {
    for (const type of ['mousePressed', 'mouseReleased'])
      await browser.send('Input.dispatchMouseEvent', { type, x: 640, y: 360, button: 'left', clickCount: 1 }, sessionId);
  };
  // The boot scene shows the bare background colour and waits for a click to load the game.
  await sleep(2000);
  const boot = { background: await meanColour(browser, sessionId, regions.background),
                 instructions: await meanColour(browser, sessionId, regions.instructions) };
  await click();
  // Then the menu, whose logo drops in for a second: it is still once its instructions show and two
  // more seconds have passed.
  let menu = null;
  for (let i = 0; i < 100 && !menu; i++) {
    await sleep(100);
    const text = await meanColour(browser, sessionId, regions.instructions);
    const background = await meanColour(browser, sessionId, regions.background);
    if (text.some((v, k) => Math.abs(v - background[k]) > 30)) {
      await sleep(2000);
      menu = { background: await meanColour(browser, sessionId, regions.background),
               instructions: await meanColour(browser, sessionId, regions.instructions) };
    }
  }
  if (!menu) throw new Error('the menu never showed its instructions');
  await click();
  await sleep(1000);
  const game = { background: await meanColour(browser, sessionId, regions.background),
                 instructions: await meanColour(browser, sessionId, regions.instructions) };
  const lines = await browser.evaluate(sessionId, 'window.__gameLines');
  // Headless Chromium draws the menu blended with the loading scene's image (its background region
  // is not the background image's pixels), so the menu's background is also kept as the image file
  // itself holds it: the region in the game's own pixels (the screen region over the fitted scale),
  // averaged by ImageMagick's decoder.
  const scale = 720 / 768;
  const box = regions.background;
  const crop = `${Math.round(box.width / scale)}x${Math.round(box.height / scale)}+${Math.round((box.x - 160) / scale)}+${Math.round(box.y / scale)}`;
  const averaged = execFileSync('convert', [join(site, 'assets', 'background.png'), '-crop', crop, '-resize', '1x1!', '-depth', '8', 'rgb:-']);
  const image = { crop, background: [...averaged.subarray(0, 3)] };
  writeFileSync(join(here, 'coin-clicker.json'),
    JSON.stringify({ browser: browser.version, lines, regions, boot, menu, game, image }, null, 1) + '\n');
  console.log(`Recorded ${lines.length} lines with ${browser.version}.`);
} finally {
  await browser.close();
  server.kill();
}
