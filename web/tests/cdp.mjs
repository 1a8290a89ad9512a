// Headless Chromium driven through the DevTools protocol over a pipe (no
// WebSocket, no npm package): start it, open a page, evaluate, screenshot.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export async function launch({ chromium = process.env.FX_CHROMIUM || 'chromium', profile, flags = [] }) {
  fs.rmSync(profile, { recursive: true, force: true });
  fs.mkdirSync(profile, { recursive: true });
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                `--user-data-dir=${profile}`, '--remote-debugging-pipe', ...flags];
  // Chromium's sandbox cannot start as root; a user's run keeps it.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const child = spawn(chromium, args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  const out = child.stdio[3], input = child.stdio[4];
  let next = 0, buffer = '';
  const pending = new Map(), listeners = [];
  input.on('data', (d) => {
    buffer += d;
    let end;
    while ((end = buffer.indexOf('\0')) >= 0) {
      const m = JSON.parse(buffer.slice(0, end));
      buffer = buffer.slice(end + 1);
      if (m.id !== undefined && pending.has(m.id)) {
        const { resolve, reject } = pending.get(m.id);
        pending.delete(m.id);
        if (m.error) reject(new Error(`${m.error.message} ${m.error.data || ''}`));
        else resolve(m.result);
      } else {
        for (const l of listeners) l(m);
      }
    }
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const send = (method, params = {}, sessionId) => new Promise((resolve, reject) => {
    const id = ++next;
    pending.set(id, { resolve, reject });
    out.write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + '\0');
  });
  return {
    send, log: () => log,
    on(f) { listeners.push(f); },
    async page(url) {
      const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
      const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
      const s = (method, params) => send(method, params, sessionId);
      await s('Page.enable');
      await s('Runtime.enable');
      const consoleLines = [];
      listeners.push((m) => {
        if (m.sessionId !== sessionId) return;
        if (m.method === 'Runtime.consoleAPICalled')
          consoleLines.push(m.params.args.map((a) => a.value ?? a.description).join(' '));
        if (m.method === 'Runtime.exceptionThrown')
          consoleLines.push('exception: ' + (m.params.exceptionDetails.exception?.description || m.params.exceptionDetails.text));
      });
      await s('Page.navigate', { url });
      return {
        console: consoleLines,
        async eval(expression) {
          const r = await s('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
          if (r.exceptionDetails)
            throw new Error(r.exceptionDetails.exception?.description || r.exceptionDetails.text);
          return r.result.value;
        },
        async until(expression, seconds, what) {
          const end = Date.now() + seconds * 1000;
          for (;;) {
            if (await this.eval(expression)) return;
            if (Date.now() > end) throw new Error(`timed out after ${seconds} s waiting for ${what || expression}`);
            await new Promise((r) => setTimeout(r, 50));
          }
        },
        async screenshot(file) {
          const { data } = await s('Page.captureScreenshot', { format: 'png' });
          fs.writeFileSync(file, Buffer.from(data, 'base64'));
        },
        async key(code, key) {
          for (const type of ['keyDown', 'keyUp'])
            await s('Input.dispatchKeyEvent', { type, code, key, windowsVirtualKeyCode: 0 });
        },
      };
    },
    async close() {
      try { await send('Browser.close'); } catch (e) { child.kill(); }
      await Promise.race([exited, new Promise((r) => setTimeout(r, 5000))]);
      child.kill('SIGKILL');
    },
  };
}
