// Records what the console reports for each case of cases.js (each opened by a "//# case <name>"
// line) in headless Chromium: the level and text of every message, in order, from the DevTools
// console domain, into expectations.json with the browser's version. Each case runs in a page of its
// own.
// Usage: node record.mjs   (Node 20, chromium on PATH or CHROMIUM=/path)
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startChromium } from '../../../DomCore/tests/record-support/devtools-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const cases = [];
for (const line of readFileSync(join(here, 'cases.js'), 'utf8').split('\n')) {
  if (line.startsWith('//# case ')) cases.push({ name: line.slice(9), body: '' });
  else if (cases.length > 0) cases[cases.length - 1].body += line + '\n';
}
// The last message of a case, which ends its list.
const end = '__case_end__';
let messages = [];
const browser = startChromium('tovarin-console-', {
  onEvent(event) {
    if (event.method === 'Console.messageAdded') messages.push([event.params.message.level, event.params.message.text]);
  },
});
const results = {};
try {
  for (const { name, body } of cases) {
    const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
    messages = [];
    await browser.send('Console.enable', {}, sessionId);
    const outcome = await browser.evaluate(sessionId, `(function () {\ntry {\n${body}\n} catch (e) { return 'threw ' + e.name; }\n` +
      `return 'returned';\n})()`);
    await browser.evaluate(sessionId, `console.log(${JSON.stringify(end)})`);
    while (!messages.some((m) => m[1] === end)) await new Promise((resolve) => setTimeout(resolve, 10));
    await browser.send('Target.closeTarget', { targetId });
    results[name] = { outcome, messages: messages.filter((m) => m[1] !== end) };
  }
  writeFileSync(join(here, 'expectations.json'), JSON.stringify({ browser: browser.version, cases: results }, null, 1) + '\n');
  console.log(`recorded ${cases.length} cases with ${browser.version}`);
} finally {
  await browser.close();
}
