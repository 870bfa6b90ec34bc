// Three ways in to one host: a caller in a browser (headless Chromium
// driven by Playwright, reading the page's terminal buffer), one by telnet
// and one by OpenSSH log on, meet in channel 1 and talk. The browser's
// screen is kept as a picture in the build's test-artifacts folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import {
  MENU, Received, browserCaller, launchChromium, sshCaller, telnetCaller,
} from '../support/callers.mjs';

const bin = process.env.TORVANEX_BIN;
const npmDir = process.env.TORVANEX_NPM;
const artifacts = process.env.TORVANEX_ARTIFACTS;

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

    browser = await launchChromium(npmDir);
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
