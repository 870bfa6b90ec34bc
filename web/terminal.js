// The page's side of a line: the terminal's keys go to the host as binary
// WebSocket messages, the host's bytes come back the same way, and the
// window's size goes as a text message "size COLUMNS ROWS".
(function () {
  'use strict';
  const term = new Terminal({ cursorBlink: true, scrollback: 2000, convertEol: false });
  const fit = new FitAddon.FitAddon();
  term.loadAddon(fit);
  term.open(document.getElementById('terminal'));
  fit.fit();

  const status = document.getElementById('status');
  const again = document.getElementById('reconnect');
  const encoder = new TextEncoder();
  let socket = null;
  let keepalive = null;

  function sendSize() {
    if (socket && socket.readyState === WebSocket.OPEN)
      socket.send('size ' + term.cols + ' ' + term.rows);
  }

  function connect() {
    again.hidden = true;
    status.textContent = 'Connecting…';
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const path = location.pathname.replace(/[^/]*$/, '') + 'ws';
    let opened = false;
    socket = new WebSocket(scheme + '//' + location.host + path);
    socket.binaryType = 'arraybuffer';
    socket.onopen = function () {
      opened = true;
      status.textContent = 'Connected';
      sendSize();
      term.focus();
      // Some proxies close a WebSocket that is quiet for a minute; this
      // message is not input, so it keeps no idle caller on.
      keepalive = setInterval(function () {
        if (socket.readyState === WebSocket.OPEN) socket.send('keepalive');
      }, 25000);
    };
    socket.onmessage = function (event) {
      if (event.data instanceof ArrayBuffer) term.write(new Uint8Array(event.data));
    };
    // The screen stays as the call left it, the goodbye included; the
    // status says how the call ended.
    socket.onclose = function (event) {
      clearInterval(keepalive);
      if (!opened) status.textContent = 'Could not reach the host: it may be down. Try again later.';
      else if (event.wasClean) status.textContent = 'The host ended the call.';
      else status.textContent = 'The connection to the host was lost.';
      again.hidden = false;
    };
  }

  term.onData(function (data) {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(encoder.encode(data));
  });
  term.onResize(sendSize);
  window.addEventListener('resize', function () { fit.fit(); });
  // A new call goes on below the last one's screen.
  again.addEventListener('click', function () {
    if (term.buffer.active.cursorX > 0) term.write('\r\n');
    connect();
  });
  window.torvanexTerminal = term;  // for tests that read the screen
  connect();
})();
