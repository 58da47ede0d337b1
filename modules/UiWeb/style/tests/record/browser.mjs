// Headless Chromium over the DevTools pipe, for the recorders in this folder.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export class Browser {
  constructor() {
    const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tovarin-record-'));
    const args = ['--headless', '--disable-gpu', '--remote-debugging-pipe', `--user-data-dir=${userDataDir}`,
      '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
      '--allow-file-access-from-files', '--window-size=1024,768'];
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
    this.proc = spawn(process.env.CHROMIUM || '/usr/bin/chromium', args, { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
    this.userDataDir = userDataDir;
    this.next = 1;
    this.waiting = new Map();
    this.events = [];
    let buffer = Buffer.alloc(0);
    this.proc.stdio[4].on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      let end;
      while ((end = buffer.indexOf(0)) >= 0) {
        const message = JSON.parse(buffer.subarray(0, end).toString('utf8'));
        buffer = buffer.subarray(end + 1);
        if (message.id && this.waiting.has(message.id)) {
          const { resolve, reject } = this.waiting.get(message.id);
          this.waiting.delete(message.id);
          if (message.error) reject(new Error(JSON.stringify(message.error)));
          else resolve(message.result);
        } else if (message.method) {
          for (const l of this.events) l(message);
        }
      }
    });
  }
  send(method, params = {}, sessionId) {
    const id = this.next++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    this.proc.stdio[3].write(JSON.stringify(message) + '\0');
    return new Promise((resolve, reject) => this.waiting.set(id, { resolve, reject }));
  }
  waitFor(method, sessionId) {
    return new Promise((resolve) => {
      const l = (m) => {
        if (m.method === method && m.sessionId === sessionId) {
          this.events.splice(this.events.indexOf(l), 1);
          resolve(m.params);
        }
      };
      this.events.push(l);
    });
  }
  async close() {
    const exited = new Promise((resolve) => this.proc.on('exit', resolve));
    try { await this.send('Browser.close'); } catch { /* closing */ }
    await exited;
    fs.rmSync(this.userDataDir, { recursive: true, force: true });
  }
}
