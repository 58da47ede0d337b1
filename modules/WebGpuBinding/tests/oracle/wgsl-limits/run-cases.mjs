// Runs every case of cases.js in a child process of its own (`node <script> --case NAME` prints
// its answer), so a case that ends its GPU process or never answers costs only itself, and writes
// the answers by name into `file` (whole or not at all).
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync, renameSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const here = dirname(fileURLToPath(import.meta.url));
vm.runInThisContext(readFileSync(join(here, 'cases.js'), 'utf8'));

export function caseNames() {
  return Object.keys(globalThis.webgpuWgslLimitSources());
}

export function runEach(script, args, file, deadlineMs) {
  const result = {};
  for (const name of caseNames()) {
    const run = spawnSync(process.execPath, [script, ...args, '--case', name],
      { encoding: 'utf8', timeout: deadlineMs, killSignal: 'SIGKILL' });
    const lines = (run.stdout || '').trim().split('\n');
    result[name] = run.error ? `no answer within ${deadlineMs} ms`
      : run.status === 0 ? lines[lines.length - 1] : `exit ${run.status ?? run.signal}`;
    console.log(name, result[name]);
  }
  writeFileSync(join(here, file + '.tmp'), JSON.stringify(result, null, 1) + '\n');
  renameSync(join(here, file + '.tmp'), join(here, file));
}
