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

// With `--only NAME,...` on the command line only those cases run, and their answers replace theirs
// in the file; `--deadline MS` gives each case longer.
export function runEach(script, args, file, deadlineMs) {
  const only = process.argv.includes('--only') ? process.argv[process.argv.indexOf('--only') + 1].split(',') : null;
  if (process.argv.includes('--deadline')) deadlineMs = Number(process.argv[process.argv.indexOf('--deadline') + 1]);
  const result = only ? JSON.parse(readFileSync(join(here, file), 'utf8')) : {};
  for (const name of only || caseNames()) {
    const run = spawnSync(process.execPath, [script, ...args, '--case', name],
      { encoding: 'utf8', timeout: deadlineMs, killSignal: 'SIGKILL' });
    const lines = (run.stdout || '').trim().split('\n');
    const said = (run.stderr || '').trim().split('\n').pop();
    result[name] = run.error ? `no answer within ${deadlineMs} ms`
      : run.status === 0 ? lines[lines.length - 1] : `exit ${run.status ?? run.signal}${said ? ': ' + said : ''}`;
    console.log(name, result[name]);
  }
  writeFileSync(join(here, file + '.tmp'), JSON.stringify(result, null, 1) + '\n');
  renameSync(join(here, file + '.tmp'), join(here, file));
}
