// Presses real X keys (through XTest, xtest-keys.py) into a Chromium window on a private X server
// and records each case's keydown, keypress and keyup fields, legacy key codes included, into
// expectations/keys.json with the browser's version. The window layer here turns the same X keys
// into its own records, so the two logs compare the whole road from the X server to the page.
// Usage: DISPLAY=:N node record-keys.mjs   (Node 20, Xvfb on $DISPLAY, chromium on PATH or CHROMIUM=/path)
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startChromium } from '../../record-support/devtools-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const { logger, cases } = JSON.parse(readFileSync(join(here, 'key-cases.json'), 'utf8'));
if (!process.env.DISPLAY) throw new Error('record-keys.mjs needs an X server on $DISPLAY');
const { version, send, evaluate, close, openPage } = startChromium('tovarin-keys-record-', { headless: false });

const settle = (sessionId) => evaluate(sessionId, 'new Promise((resolve) => setTimeout(resolve, 150))');
const results = {};
try {
  for (const testCase of cases) {
    const { targetId, sessionId } = await openPage('<p>keys</p>');
    await send('Page.bringToFront', {}, sessionId);
    await settle(sessionId);
    await evaluate(sessionId, logger);
    execFileSync('python3', [join(here, 'xtest-keys.py'), ...testCase.keys]);
    await settle(sessionId);
    results[testCase.name] = await evaluate(sessionId, 'JSON.parse(JSON.stringify(keyLog))');
    await send('Target.closeTarget', { targetId });
  }
  writeFileSync(join(here, 'expectations', 'keys.json'), JSON.stringify({ browser: version, cases: results }, null, 1) + '\n');
  console.log(`recorded ${Object.keys(results).length} cases with ${version}`);
} catch (error) {
  console.error(error);
  process.exitCode = 1;
} finally {
  await close();
}
