// Plays each game of games.json in headless Chromium and records what the screen shows at each
// shot: the folder is served from 127.0.0.1 by Python's http.server as a browser would load it (a
// built-in game as the player assembles it: its index.html with its stylesheet linked and main.js
// run after the document), clock.js runs before the game's own scripts, and the steps move its
// clock and send its keys. Before a shot the page's own CSS animations are let run out (a second)
// and two frames are drawn. Writes expected/<game>-<shot>.png and expected/recorded.json with the
// browser's version; the player's game pixel test plays the same steps and compares.
// Usage: node record.mjs [DEPS] [game...]   (Node 20, chromium and python3 on PATH; DEPS is the
// set-up's dependency folder, by default the one ~/.cache/tovarin-deps/current names)
import { cpSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { homedir, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { serveFolder, startChromium } from '../../../DomCore/tests/record-support/devtools-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const library = join(here, '..', '..', '..', '..', 'products', 'player_core', 'content', 'library');
const args = process.argv.slice(2);
const deps = (args[0] && args[0].includes('/') ? args.shift() : null) ?? process.env.TOVARIN_DEPS_DIR ??
  readFileSync(join(homedir(), '.cache', 'tovarin-deps', 'current'), 'utf8').trim();
const { games, keys } = JSON.parse(readFileSync(join(here, 'games.json'), 'utf8'));
const clock = readFileSync(join(here, 'clock.js'), 'utf8');
const out = join(here, 'expected');
mkdirSync(out, { recursive: true });

function source(name) {
  const [where, path] = name.split(':');
  return where === 'library' ? join(library, path) : join(deps, path);
}

// A built-in game's page as the player builds it: the document, its one stylesheet applied, then
// its entry script.
function libraryPage(folder) {
  const sheet = readdirSync(folder).find((name) => name.endsWith('.css'));
  const page = readFileSync(join(folder, 'index.html'), 'utf8');
  return page.replace('</head>', `<link rel="stylesheet" href="${sheet}"></head>`)
    .replace('</body>', '<script src="main.js"></script></body>');
}

const site = mkdtempSync(join(tmpdir(), 'tovarin-game-pixels-'));
for (const game of games) {
  const folder = join(site, game.name);
  cpSync(source(game.folder), folder, { recursive: true });
  for (const [at, from] of Object.entries(game.with ?? {})) cpSync(source(from), join(folder, at), { recursive: true });
  if (game.kind === 'library') writeFileSync(join(folder, 'index.html'), libraryPage(source(game.folder)));
}
const { server, port } = await serveFolder(site);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const browser = startChromium('tovarin-game-pixels-chromium-');
const recorded = { browser: browser.version, games: {} };
try {
  for (const game of games) {
    if (args.length > 0 && !args.includes(game.name)) continue;
    const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
    await browser.send('Page.enable', {}, sessionId);
    await browser.send('Emulation.setFocusEmulationEnabled', { enabled: true }, sessionId);
    await browser.send('Emulation.setDeviceMetricsOverride',
      { width: game.width, height: game.height, deviceScaleFactor: 1, mobile: false }, sessionId);
    await browser.send('Emulation.setScrollbarsHidden', { hidden: true }, sessionId);
    await browser.send('Page.addScriptToEvaluateOnNewDocument', { source: clock }, sessionId);
    await browser.send('Page.navigate', { url: `http://127.0.0.1:${port}/${game.name}/index.html` }, sessionId);
    for (let i = 0; ; i++) {
      if (await browser.evaluate(sessionId, 'document.readyState') === 'complete') break;
      if (i === 200) throw new Error(`${game.name} never loaded`);
      await sleep(50);
    }
    await browser.evaluate(sessionId, 'document.fonts.ready.then(() => true)');
    const shots = [];
    for (const [what, value] of game.steps) {
      const key = (type) => `gameSteps.key(${JSON.stringify(type)}, ${JSON.stringify(value)}, ` +
        `${JSON.stringify(keys[value][0])}, ${keys[value][1]})`;
      if (what === 'advance') await browser.evaluate(sessionId, `gameSteps.advance(${value})`);
      else if (what === 'down') await browser.evaluate(sessionId, key('keydown'));
      else if (what === 'up') await browser.evaluate(sessionId, key('keyup'));
      else if (what === 'press') await browser.evaluate(sessionId, `${key('keydown')} + ${key('keyup')} + gameSteps.advance(1)`);
      else if (what === 'shot') {
        await sleep(1000);
        await browser.evaluate(sessionId, 'gameSteps.painted()');
        const { data } = await browser.send('Page.captureScreenshot', { format: 'png' }, sessionId);
        writeFileSync(join(out, `${game.name}-${value}.png`), Buffer.from(data, 'base64'));
        shots.push(value);
      } else throw new Error(`${game.name}: unknown step ${what}`);
    }
    const errors = await browser.evaluate(sessionId, 'gameSteps.errors()');
    if (errors) throw new Error(`${game.name}: ${errors}`);
    recorded.games[game.name] = { width: game.width, height: game.height, shots };
    console.log(`${game.name}: ${shots.join(', ')}`);
    await browser.send('Target.closeTarget', { targetId });
  }
  const file = join(out, 'recorded.json');
  let previous = {};
  try { previous = JSON.parse(readFileSync(file, 'utf8')).games; } catch { previous = {}; }
  recorded.games = { ...previous, ...recorded.games };
  writeFileSync(file, JSON.stringify(recorded, null, 1) + '\n');
} finally {
  await browser.close();
  server.kill();
  rmSync(site, { recursive: true, force: true });
}
