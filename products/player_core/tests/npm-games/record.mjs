// Records what headless Chromium logs playing the Tetris from npm: the folder is laid out as the
// package's own server serves it (its assets at the root, the jQuery dist it depends on at
// jquery/), served from 127.0.0.1 by Python's http.server and loaded as it is in a 1280 x 720 view;
// once the game has begun, Left moves the piece to the board's first column and Space drops it.
// Kept: the console.log lines up to the second piece taken from the preview, in order; where the
// board's canvas is on the page; and the colour of the dropped piece at the centre of a cell of the
// first column's four bottom rows (which of them it fills depends on the piece, which the game
// picks at random). Writes expected.json; the player's npm game test plays the same folder and
// compares.
// Usage: node record.mjs [DEPS]   (Node 20, chromium and python3 on PATH; DEPS is the set-up's
// dependency folder, by default the one ~/.cache/tovarin-deps/current names)
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { homedir, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { serveFolder, startChromium } from '../../../../modules/DomCore/tests/record-support/devtools-pipe.mjs';
import { openGamePage } from './open-page.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const deps = process.argv[2] ?? process.env.TOVARIN_DEPS_DIR ??
  readFileSync(join(homedir(), '.cache', 'tovarin-deps', 'current'), 'utf8').trim();
const site = mkdtempSync(join(tmpdir(), 'tovarin-npm-games-'));
cpSync(join(deps, 'tetris-js-npm', 'assets'), site, { recursive: true });
cpSync(join(deps, 'jquery-1.11.0-npm', 'dist'), join(site, 'jquery'), { recursive: true });

const { server, port } = await serveFolder(site);
const hook = `window.__gameLines = [];
const gameLog = console.log;
console.log = function (...args) { window.__gameLines.push(args.map(String).join(' ')); return gameLog.apply(console, args); };`;
const nextPiece = '[GAME] created a new object from preview';
const browser = startChromium('tovarin-npm-games-chromium-');
const waitFor = async (sessionId, done, what) => {
  for (let i = 0; i < 400; i++) {
    const lines = await browser.evaluate(sessionId, 'window.__gameLines || []');
    if (done(lines)) return lines;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`the game never logged ${what}`);
};
try {
  const sessionId = await openGamePage(browser, `http://127.0.0.1:${port}/index.html`, hook);
  await waitFor(sessionId, (lines) => lines.includes("[GAME] Let's begin!"), 'its start');
  // More presses than the board has columns: the piece stops at the first.
  const left = { key: 'ArrowLeft', code: 'ArrowLeft', windowsVirtualKeyCode: 37, nativeVirtualKeyCode: 37 };
  for (let i = 0; i < 20; i++) {
    await browser.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', ...left }, sessionId);
    await browser.send('Input.dispatchKeyEvent', { type: 'keyUp', ...left }, sessionId);
  }
  const space = { key: ' ', code: 'Space', windowsVirtualKeyCode: 32, nativeVirtualKeyCode: 32 };
  await browser.send('Input.dispatchKeyEvent', { type: 'keyDown', text: ' ', ...space }, sessionId);
  await browser.send('Input.dispatchKeyEvent', { type: 'keyUp', ...space }, sessionId);
  let lines = await waitFor(sessionId, (seen) => seen.filter((line) => line === nextPiece).length >= 2,
    'a second piece');
  let pieces = 0;
  lines = lines.slice(0, lines.findIndex((line) => line === nextPiece && ++pieces === 2) + 1);
  // The board's cells are 20 pixels square; the first column's four bottom rows are 20 to 23.
  const board = await browser.evaluate(sessionId, `(() => {
    const canvas = document.getElementById('gamecanvas');
    const box = canvas.getBoundingClientRect();
    const context = canvas.getContext('2d');
    const cells = [20, 21, 22, 23].map((row) => Array.from(context.getImageData(10, row * 20 + 10, 1, 1).data));
    return { left: box.left, top: box.top, placed: cells.find((cell) => cell[3] === 255) ?? null };
  })()`);
  if (!board.placed) throw new Error('the dropped piece is not in the first column');
  writeFileSync(join(here, 'expected.json'),
    JSON.stringify({ browser: browser.version, lines: { 'tetris-js': lines }, board }, null, 1) + '\n');
  console.log(`Recorded ${lines.length} lines with ${browser.version}.`);
} finally {
  await browser.close();
  server.kill();
  rmSync(site, { recursive: true, force: true });
}
