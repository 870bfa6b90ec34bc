// Callers of a running host by each way in, for the tests and the scripts
// written in JavaScript: text that arrives bit by bit and is waited on
// piece by piece, a telnet caller, OpenSSH on a terminal, the browser
// page's terminal, and Debian's Chromium to open the page in.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import net from 'node:net';
import path from 'node:path';

export const MENU = 'Main menu, your choice: ';

// Text that arrives bit by bit, and waiting for a piece of it behind what
// the last wait found.
export class Received {
  constructor(name) {
    this.name = name;
    this.text = '';
    this.cursor = 0;
    this.wake = () => {};
  }
  add(s) {
    this.text += s;
    this.wake();
  }
  async expect(fragment, ms = 30000) {
    const deadline = Date.now() + ms;
    for (;;) {
      const at = this.text.indexOf(fragment, this.cursor);
      if (at >= 0) {
        this.cursor = at + fragment.length;
        return;
      }
      const left = deadline - Date.now();
      if (left <= 0)
        throw new Error(`${this.name}: "${fragment}" did not arrive; after the last match came:\n` +
                        this.text.slice(this.cursor));
      await new Promise((resolve) => {
        this.wake = resolve;
        setTimeout(resolve, Math.min(left, 200));
      });
    }
  }
}

// A telnet caller that answers no option: IAC commands are dropped.
export function telnetCaller(port) {
  const r = new Received('telnet');
  const socket = net.connect(Number(port), '127.0.0.1');
  let state = 'data';
  socket.on('data', (buf) => {
    let out = '';
    for (const b of buf) {
      if (state === 'data') {
        if (b === 255) state = 'iac';
        else out += String.fromCharCode(b);
      } else if (state === 'iac') {
        if (b === 255) { out += '\xff'; state = 'data'; }
        else if (b >= 251 && b <= 254) state = 'option';
        else if (b === 250) state = 'sub';
        else state = 'data';
      } else if (state === 'option') {
        state = 'data';
      } else if (state === 'sub') {
        if (b === 255) state = 'sub-iac';
      } else if (state === 'sub-iac') {
        state = b === 240 ? 'data' : 'sub';
      }
    }
    r.add(out);
  });
  r.type = (text) => socket.write(text);
  r.close = () => socket.destroy();
  return r;
}

// OpenSSH on a terminal it is told to make (-tt), its password from sshpass.
export function sshCaller(port, user, password) {
  const r = new Received('ssh');
  const child = spawn('sshpass', ['-p', password, 'ssh', '-tt', '-p', String(port),
                                  '-o', 'StrictHostKeyChecking=no',
                                  '-o', 'UserKnownHostsFile=/dev/null',
                                  '-o', 'LogLevel=ERROR', `${user}@127.0.0.1`],
                      { stdio: ['pipe', 'pipe', 'pipe'] });
  child.stdout.on('data', (b) => r.add(b.toString('latin1')));
  child.stderr.on('data', (b) => r.add(b.toString('latin1')));
  r.type = (text) => child.stdin.write(text);
  r.close = () => child.kill('SIGTERM');
  return r;
}

// The page's terminal, read from xterm.js's own buffer.
export function browserCaller(page) {
  const r = new Received('browser');
  r.poll = setInterval(async () => {
    try {
      const lines = await page.evaluate(() => {
        const b = window.torvanexTerminal.buffer.active;
        const out = [];
        for (let i = 0; i < b.length; i++) out.push(b.getLine(i).translateToString(true));
        return out.join('\n');
      });
      // The buffer is the whole screen each time: what was matched stays put.
      if (lines !== r.text) {
        r.text = lines;
        r.wake();
      }
    } catch {
      // the page is still loading its scripts, navigating or closing
    }
  }, 100);
  r.type = (text) => page.keyboard.type(text);
  r.stop = () => clearInterval(r.poll);
  return r;
}

// Debian's Chromium, or the one a setting names, driven by playwright-core
// from the build's npm folder; nothing is downloaded. The flags keep it from
// calling out to the network at start.
export function launchChromium(npmDir) {
  const require = createRequire(path.join(npmDir, 'node_modules') + '/');
  const { chromium } = require('playwright-core');
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--disable-background-networking', '--disable-component-update', '--disable-sync',
           '--no-first-run', '--disable-quic'],
  });
}
