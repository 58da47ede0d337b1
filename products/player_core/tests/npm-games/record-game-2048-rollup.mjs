// Records what headless Chromium does playing the 2048 shipped built in its npm package (its ES
// modules made one script, lib/index.js, by its own rollup build; the set-up unpacks it into
// DEPS/game-2048-rollup-npm): the folder is served from 127.0.0.1 by Python's http.server and its
// index.html loaded in a 1280 x 720 view, with the page's scrollbar taking no width (the page is
// taller than the view; the player's scrollbars lie over the page). Once the page has settled, a click on "New Game" starts a
// new game and four arrow keys move the tiles. Kept: the console lines from the load to a second
// after the keys; the mean colour of screen regions whose pixels the tiles' random places do not
// reach (the page's corner, the title, the intro text, the button, the board's left border), on the
// page as it loaded; how many tiles the new game shows; and whether the board's pixels changed with
// the keys. Writes
// game-2048-rollup.json; the player's test plays the same folder and compares.
// Usage: node record-game-2048-rollup.mjs [DEPS]   (Node 20, chromium and python3 on PATH)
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
const site = join(deps, 'game-2048-rollup-npm');

// Screen pixels of the 1280 x 720 view.
const regions = {
  corner: { x: 20, y: 20, width: 200, height: 40 },
  title: { x: 400, y: 95, width: 160, height: 60 },
  intro: { x: 392, y: 182, width: 248, height: 22 },
  button: { x: 768, y: 176, width: 115, height: 32 },
  border: { x: 392, y: 262, width: 10, height: 400 },
};
const board = { x: 405, y: 270, width: 468, height: 448 };
// Where a tile shows: a point 12 pixels inside each cell's top left corner (clear of its digit and
// its rounded corner), on the 4 x 4 grid whose cells are 106.25 pixels with 15 between them.
const cells = [];
for (let row = 0; row < 4; row++)
  for (let column = 0; column < 4; column++)
    cells.push({ x: Math.round(405 + column * 121.25 + 12), y: Math.round(269 + row * 121.25 + 12) });
const emptyCell = [205, 193, 180];
const newGame = { x: 825, y: 192 };

async function shot(browser, sessionId, region) {
  const { data } = await browser.send('Page.captureScreenshot', { format: 'png', clip: { ...region, scale: 1 } }, sessionId);
  return decodePng(Buffer.from(data, 'base64'));
}
async function meanColour(browser, sessionId, region) {
  const image = await shot(browser, sessionId, region);
  const sum = [0, 0, 0];
  for (let i = 0; i < image.width * image.height; i++)
    for (let k = 0; k < 3; k++) sum[k] += image.pixels[i * image.channels + k];
  return sum.map((value) => Math.round(value / (image.width * image.height)));
}

const { server, port } = await serveFolder(site);
const hook = `window.__gameLines = [];
for (const level of ['log', 'info', 'warn', 'error']) {
  const original = console[level];
  console[level] = function (...args) { window.__gameLines.push(args.map(String).join(' ')); return original.apply(console, args); };
}`;
const browser = startChromium('tovarin-game-2048-rollup-chromium-', { args: ['--hide-scrollbars'] });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
try {
  const sessionId = await openGamePage(browser, `http://127.0.0.1:${port}/index.html`, hook);
  await sleep(2000);
  const colours = {};
  for (const [name, region] of Object.entries(regions)) colours[name] = await meanColour(browser, sessionId, region);
  for (const type of ['mousePressed', 'mouseReleased'])
    await browser.send('Input.dispatchMouseEvent', { type, ...newGame, button: 'left', clickCount: 1 }, sessionId);
  await sleep(1000);
  // The new game's tiles: cells whose point is not an empty cell's colour.
  let tiles = 0;
  for (const cell of cells) {
    const colour = await meanColour(browser, sessionId, { ...cell, width: 1, height: 1 });
    if (colour.some((value, k) => Math.abs(value - emptyCell[k]) > 12)) tiles++;
  }
  const before = (await shot(browser, sessionId, board)).pixels;
  for (const [key, code] of [['ArrowUp', 38], ['ArrowLeft', 37], ['ArrowDown', 40], ['ArrowRight', 39]]) {
    const event = { key, code: key, windowsVirtualKeyCode: code, nativeVirtualKeyCode: code };
    await browser.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', ...event }, sessionId);
    await browser.send('Input.dispatchKeyEvent', { type: 'keyUp', ...event }, sessionId);
    await sleep(300);
  }
  await sleep(1000);
  const after = (await shot(browser, sessionId, board)).pixels;
  const moved = Buffer.compare(Buffer.from(before), Buffer.from(after)) !== 0;
  const lines = await browser.evaluate(sessionId, 'window.__gameLines');
  writeFileSync(join(here, 'game-2048-rollup.json'),
    JSON.stringify({ browser: browser.version, lines, regions, colours, board, newGame, cells, emptyCell, tiles, moved }, null, 1) + '\n');
  console.log(`Recorded ${lines.length} lines with ${browser.version}.`);
} finally {
  await browser.close();
  server.kill();
}
