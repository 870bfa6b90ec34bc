// Logs one account on to a running host by each way in and off again: a
// telnet caller, OpenSSH (through sshpass), and the browser page in
// Debian's Chromium, driven by playwright-core from the build's npm folder,
// whose terminal logs on over the page's WebSocket. scripts/check_deb.sh
// runs it against the installed package's service.
//
//   node scripts/check_ways_in.mjs NPM_DIR TELNET_PORT SSH_PORT WEB_PORT NAME PASSWORD
import {
  MENU, browserCaller, launchChromium, sshCaller, telnetCaller,
} from '../tests/support/callers.mjs';

const [npmDir, telnetPort, sshPort, webPort, name, password] = process.argv.slice(2);

const GOODBYE = 'call again soon!';

// A telnet caller that answers no option.
async function byTelnet() {
  const r = telnetCaller(telnetPort);
  try {
    await r.expect('Name: ');
    r.type(`${name}\r\n`);
    await r.expect('Password: ');
    r.type(`${password}\r\n`);
    await r.expect(MENU);
    r.type('G\r\n');
    await r.expect(GOODBYE);
  } finally {
    r.close();
  }
}

// OpenSSH on a terminal it is told to make; the SSH login is the logon.
async function bySsh() {
  const r = sshCaller(sshPort, name, password);
  try {
    await r.expect(MENU);
    r.type('G\r');
    await r.expect(GOODBYE);
  } finally {
    r.close();
  }
}

// The page as a caller opens it: its scripts load, its terminal calls the
// host over the WebSocket and logs on.
async function byBrowser() {
  const browser = await launchChromium(npmDir);
  try {
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(`http://127.0.0.1:${webPort}/`);
    const r = browserCaller(page);
    try {
      await r.expect('Name: ');
      await r.type(`${name}\r`);
      await r.expect('Password: ');
      await r.type(`${password}\r`);
      await r.expect(MENU);
      await r.type('G\r');
      await r.expect(GOODBYE);
    } finally {
      r.stop();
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
