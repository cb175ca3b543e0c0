// The browser panel: the station's screen as JPEG images over a WebSocket,
// the live values as JSON, and the six buttons sent as "down N" / "up N".
// The station times the press itself (debounce, long press, repeat), so a
// click is a short press and a hold a long one, as on the front panel. While
// a button is held the page confirms it every 250 ms; the station lets go of a
// button that is no longer confirmed.
(function () {
  'use strict';
  const screen = document.getElementById('screen');
  const statusLine = document.getElementById('status');
  const errors = document.getElementById('errors');
  const buttons = document.querySelectorAll('#buttons button');
  let ws = null;
  let frames = 0;
  let shownUrl = null;
  let held = 0;
  let confirmTimer = null;

  function send(text) {
    if (ws && ws.readyState === WebSocket.OPEN) ws.send(text);
  }

  function press(n) {
    if (held) return;  // one button at a time, as on the panel
    held = n;
    buttons[n - 1].classList.add('held');
    send('down ' + n);
    confirmTimer = setInterval(function () { send('down ' + n); }, 250);
  }

  function release() {
    if (!held) return;
    clearInterval(confirmTimer);
    confirmTimer = null;
    send('up ' + held);
    buttons[held - 1].classList.remove('held');
    held = 0;
  }

  function text(id, value) { document.getElementById(id).textContent = value; }

  function showValues(v) {
    text('v-fwd', v.fwd.toFixed(0));
    text('v-refl', v.refl.toFixed(1));
    text('v-swr', v.swr >= 99 ? '-' : v.swr.toFixed(2));
    text('v-pa1', v.pa1.toFixed(1));
    text('v-pa2', v.pa2.toFixed(1));
    text('v-fan', v.fan.toFixed(0));
    const tx = document.getElementById('v-tx');
    tx.textContent = v.tx ? 'TX' : 'RX';
    tx.classList.toggle('tx', v.tx);
    errors.replaceChildren();
    for (const e of v.errors) {
      const li = document.createElement('li');
      li.textContent = e;
      errors.appendChild(li);
    }
  }

  screen.addEventListener('load', function () {
    frames += 1;
    document.body.dataset.frames = String(frames);
  });

  function showImage(blob) {
    const url = URL.createObjectURL(blob);
    if (shownUrl) URL.revokeObjectURL(shownUrl);
    shownUrl = url;
    screen.src = url;
  }

  // A closed connection whose session is gone (the station restarted) goes back to the login page.
  function reconnect() {
    fetch('/panel.js', { method: 'HEAD', redirect: 'manual', cache: 'no-store' }).then(function (r) {
      if (r.type === 'opaqueredirect') location.reload();
      else connect();
    }, function () { setTimeout(reconnect, 2000); });
  }

  function connect() {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    ws = new WebSocket(scheme + '//' + location.host + '/ws');
    ws.binaryType = 'blob';
    ws.onopen = function () { statusLine.textContent = 'Connected'; };
    ws.onmessage = function (ev) {
      if (typeof ev.data === 'string') showValues(JSON.parse(ev.data));
      else showImage(ev.data);
    };
    ws.onclose = function () {
      release();
      statusLine.textContent = 'Not connected (the station allows four viewers); trying again...';
      setTimeout(reconnect, 2000);
    };
  }

  buttons.forEach(function (b) {
    const n = Number(b.dataset.button);
    b.addEventListener('pointerdown', function (e) {
      e.preventDefault();
      b.setPointerCapture(e.pointerId);
      press(n);
    });
    for (const end of ['pointerup', 'pointercancel', 'lostpointercapture']) {
      b.addEventListener(end, function () { if (held === n) release(); });
    }
    b.addEventListener('contextmenu', function (e) { e.preventDefault(); });
  });

  function keyButton(e) {
    if (e.altKey || e.ctrlKey || e.metaKey) return 0;
    const m = /^(?:Digit|Numpad|F)([1-6])$/.exec(e.code);
    return m ? Number(m[1]) : 0;
  }
  document.addEventListener('keydown', function (e) {
    const n = keyButton(e);
    if (!n) return;
    e.preventDefault();
    if (!e.repeat) press(n);
  });
  document.addEventListener('keyup', function (e) {
    const n = keyButton(e);
    if (n && held === n) release();
  });
  window.addEventListener('blur', release);
  document.addEventListener('visibilitychange', function () { if (document.hidden) release(); });
  setInterval(function () { send('ping'); }, 3000);

  connect();
})();
