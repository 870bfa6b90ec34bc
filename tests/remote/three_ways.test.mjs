// Three ways in to one host: a caller in a browser (headless Chromium
// driven by Playwright, reading the page's terminal buffer), one by telnet
// and one by OpenSSH log on, meet in channel 1 and talk. The browser's
// screen is kept as a picture in the build's test-artifacts folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const bin = process.env.TORVANEX_BIN;
const npmDir = process.env.TORVANEX_NPM;
const artifacts = process.env.TORVANEX_ARTIFACTS;
const require = createRequire(path.join(npmDir, 'node_modules') + '/');
const { chromium } = require('playwright-core');

const MENU = 'Main menu, your choice: ';

// Text that arrives bit by bit, and waiting for a piece of it behind what
// the last wait found.
class Received {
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
function telnetCaller(port) {
  const r = new Received('telnet');
  const socket = net.connect(port, '127.0.0.1');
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
function sshCaller(port, user, password) {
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
function browserCaller(page) {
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
      // the page is navigating or closing
    }
  }, 100);
  r.type = (text) => page.keyboard.type(text);
  r.stop = () => clearInterval(r.poll);
  return r;
}

function startServer(dir) {
  fs.writeFileSync(path.join(dir, 'torvanex.toml'), [
    '[server]', 'lines = 6', 'data_dir = "data"', 'clock_speed = 100',
    '[callers]', 'system_name = "Lakeside BBS"',
    '[telnet]', 'port = 0',
    '[ssh]', 'enabled = true', 'port = 0',
    '[web]', 'enabled = true', 'port = 0', '',
  ].join('\n'));
  const config = path.join(dir, 'torvanex.toml');
  for (const name of ['Alice', 'Bob', 'Carol'])
    execFileSync(bin, ['--config', config, 'user', 'add', name], { input: `${name}-secret\n` });
  const log = new Received('server log');
  const server = spawn(bin, ['serve', '--config', config], { stdio: ['ignore', 'pipe', 'pipe'] });
  server.stdout.on('data', (b) => log.add(b.toString()));
  server.stderr.on('data', (b) => log.add(b.toString()));
  return { server, log };
}

function port(log, what) {
  const m = log.text.match(new RegExp(`^\\S+ \\S+ ${what}listening on \\S+:(\\d+)$`, 'm'));
  assert.ok(m, log.text);
  return Number(m[1]);
}

test('a browser, a telnet and an ssh caller meet in channel 1 and talk', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'torvanex-web-'));
  const { server, log } = startServer(dir);
  const exited = new Promise((resolve) => server.on('exit', (code) => resolve(code)));
  let stopped = false;
  const stopServer = async () => {
    if (!stopped) server.kill('SIGTERM');
    stopped = true;
    assert.equal(await exited, 0, log.text);
  };
  const callers = [];
  let browser;
  try {
    await log.expect('web listening on ');
    await log.expect('\n');
    const telnetPort = port(log, '');
    const sshPort = port(log, 'ssh ');
    const webPort = port(log, 'web ');

    // Debian's Chromium, or the one a setting names; nothing is downloaded.
    // The flags keep it from calling out to the network at start.
    browser = await chromium.launch({
      executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
      headless: true,
      args: ['--disable-background-networking', '--disable-component-update', '--disable-sync',
             '--no-first-run', '--disable-quic'],
    });
    const page = await browser.newPage({ viewport: { width: 1000, height: 600 } });
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(`http://127.0.0.1:${webPort}/`);
    assert.equal(await page.title(), 'Lakeside BBS');
    assert.equal(await page.textContent('#title'), 'Lakeside BBS');
    const alice = browserCaller(page);
    callers.push(alice);
    await alice.expect('Name: ');
    assert.equal(await page.textContent('#status'), 'Connected');
    // The page told the host its size: the terminal fills the window.
    const cols = await page.evaluate(() => window.torvanexTerminal.cols);
    assert.ok(cols > 80, `only ${cols} columns`);
    await alice.type('Alice\r');
    await alice.expect('Password: ');
    await alice.type('Alice-secret\r');
    await alice.expect(MENU);
    await alice.type('1\r');
    await alice.expect('Welcome to the teleconference!');

    const bob = telnetCaller(telnetPort);
    callers.push(bob);
    await bob.expect('Name: ');
    bob.type('Bob\r\n');
    await bob.expect('Password: ');
    bob.type('Bob-secret\r\n');
    await bob.expect(MENU);
    bob.type('1\r\n');
    await bob.expect('Welcome to the teleconference!');
    await alice.expect('Bob has joined the channel.');

    const carol = sshCaller(sshPort, 'Carol', 'Carol-secret');
    callers.push(carol);
    await carol.expect(MENU);
    carol.type('1\r');
    await carol.expect('Welcome to the teleconference!');
    await alice.expect('Carol has joined the channel.');
    await bob.expect('Carol has joined the channel.');

    await alice.type('hello from the browser\r');
    await bob.expect('From Alice: hello from the browser');
    await carol.expect('From Alice: hello from the browser');
    bob.type('hello from telnet\r\n');
    await alice.expect('From Bob: hello from telnet');
    await carol.expect('From Bob: hello from telnet');
    carol.type('hello from ssh\r');
    await alice.expect('From Carol: hello from ssh');
    await bob.expect('From Carol: hello from ssh');

    fs.mkdirSync(artifacts, { recursive: true });
    await page.screenshot({ path: path.join(artifacts, 'browser-channel-1.png') });

    // Logged off, the page says the host ended the call and keeps its
    // goodbye on the screen; the new call is a new logon below it.
    await alice.type('x\r');
    await alice.expect(MENU);
    await alice.type('G\r');
    await alice.expect('Goodbye, Alice, and call again soon!');
    await page.waitForSelector('#reconnect:not([hidden])');
    assert.equal(await page.textContent('#status'), 'The host ended the call.');
    await page.click('#reconnect');
    await alice.expect('Name: ');
    assert.equal(await page.textContent('#status'), 'Connected');
    assert.match(alice.text, /Goodbye, Alice, and call again soon![^]*Name: /);

    // The host goes down: its goodbye stays, and calling again says it
    // cannot be reached.
    await stopServer();
    await alice.expect('The system is going down. Goodbye.');
    await page.waitForSelector('#reconnect:not([hidden])');
    assert.equal(await page.textContent('#status'), 'The host ended the call.');
    await page.click('#reconnect');
    await page.waitForSelector('#reconnect:not([hidden])');
    assert.equal(await page.textContent('#status'),
                 'Could not reach the host: it may be down. Try again later.');
    assert.match(alice.text, /The system is going down\. Goodbye\./);
    assert.deepEqual(errors, []);
  } finally {
    for (const c of callers) (c.close || c.stop)();
    if (browser) await browser.close();
    await stopServer();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
