// Logs one account on to a running host by each way in and off again: a
// telnet caller, OpenSSH (through sshpass), and the browser page in
// Debian's Chromium, driven by playwright-core from the build's npm folder,
// whose terminal logs on over the page's WebSocket. scripts/check_deb.sh
// runs it against the installed package's service.
//
//   node scripts/check_ways_in.mjs NPM_DIR TELNET_PORT SSH_PORT WEB_PORT NAME PASSWORD
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import net from 'node:net';
import path from 'node:path';

const [npmDir, telnetPort, sshPort, webPort, name, password] = process.argv.slice(2);
const require = createRequire(path.join(npmDir, 'node_modules') + '/');
const { chromium } = require('playwright-core');

const MENU = 'Main menu, your choice: ';
const GOODBYE = 'call again soon!';

// Text that arrives bit by bit, waited on piece by piece.
class Received {
  constructor(way) {
    this.way = way;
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
        throw new Error(`${this.way}: "${fragment}" did not arrive; after the last match came:\n` +
                        this.text.slice(this.cursor));
      await new Promise((resolve) => {
        this.wake = resolve;
        setTimeout(resolve, Math.min(left, 200));
      });
    }
  }
}

// A telnet caller that answers no option: IAC commands are dropped.
async function byTelnet() {
  const r = new Received('telnet');
  const socket = net.connect(Number(telnetPort), '127.0.0.1');
  let skip = 0;
  let sub = false;
  socket.on('data', (buf) => {
    let out = '';
    for (let i = 0; i < buf.length; i++) {
      const b = buf[i];
      if (skip > 0) {
        skip--;
        if (b === 250) sub = true;
        continue;
      }
      if (sub) {
        if (b === 255 && buf[i + 1] === 240) {
          sub = false;
          i++;
        }
        continue;
      }
      if (b === 255) skip = buf[i + 1] >= 250 ? 2 : 1;
      else out += String.fromCharCode(b);
    }
    r.add(out);
  });
  try {
    await r.expect('Name: ');
    socket.write(`${name}\r\n`);
    await r.expect('Password: ');
    socket.write(`${password}\r\n`);
    await r.expect(MENU);
    socket.write('G\r\n');
    await r.expect(GOODBYE);
  } finally {
    socket.destroy();
  }
}

// OpenSSH on a terminal it is told to make; the SSH login is the logon.
async function bySsh() {
  const r = new Received('ssh');
  const child = spawn('sshpass', ['-p', password, 'ssh', '-tt', '-p', sshPort,
                                  '-o', 'StrictHostKeyChecking=no',
                                  '-o', 'UserKnownHostsFile=/dev/null',
                                  '-o', 'LogLevel=ERROR', `${name}@127.0.0.1`],
                      { stdio: ['pipe', 'pipe', 'pipe'] });
  child.stdout.on('data', (b) => r.add(b.toString('latin1')));
  child.stderr.on('data', (b) => r.add(b.toString('latin1')));
  try {
    await r.expect(MENU);
    child.stdin.write('G\r');
    await r.expect(GOODBYE);
  } finally {
    child.kill('SIGTERM');
  }
}

// The page as a caller opens it: its scripts load, its terminal calls the
// host over the WebSocket and logs on.
async function byBrowser() {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--disable-background-networking', '--disable-component-update', '--disable-sync',
           '--no-first-run', '--disable-quic'],
  });
  try {
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(`http://127.0.0.1:${webPort}/`);
    const r = new Received('browser');
    const screen = () => page.evaluate(() => {
      const b = window.torvanexTerminal.buffer.active;
      const rows = [];
      for (let i = 0; i < b.length; i++) rows.push(b.getLine(i).translateToString(true));
      return rows.join('\n');
    });
    const poll = setInterval(async () => {
      try {
        r.text = await screen();
        r.wake();
      } catch {
        // the page is still loading its scripts
      }
    }, 100);
    try {
      await r.expect('Name: ');
      await page.keyboard.type(`${name}\r`);
      await r.expect('Password: ');
      await page.keyboard.type(`${password}\r`);
      await r.expect(MENU);
      await page.keyboard.type('G\r');
      await r.expect(GOODBYE);
    } finally {
      clearInterval(poll);
    }
    if (errors.length) throw new Error(`browser: the page reported ${errors.join('; ')}`);
  } finally {
    await browser.close();
  }
}

for (const [way, call] of [['telnet', byTelnet], ['ssh', bySsh], ['browser page', byBrowser]]) {
  await call();
  console.log(`check_ways_in: ${name} logged on and off by ${way}`);
}
