// The placeholder page: shows what the core answers until the full interface is built.
// The transport is chosen once, at load:
//   - in the program's window, the script-message handler "zentrova" (its reply is a promise of
//     {ok: value} or {err: text}); events arrive through window.__zentrova.emit(name, payload);
//   - over the loopback bridge (a page address with ?token=…), POST /invoke/<command> answering the
//     same object, and events from the Server-Sent Events stream /events.
// window.__zentrovaPlaceholder.ready becomes true once the first three commands have settled; the
// window is then told that the page is ready.
(function () {
  'use strict';

  const kMaxEvents = 200;
  // Named events the bridge's stream carries; an event with another name reaches onmessage only
  // when it is sent unnamed, so every name the core emits is listed here.
  const kKnownEvents = [
    'menu:about', 'menu:help', 'menu:open-settings', 'menu:portfolio-changed', 'menu:portfolio-reload',
    'menu:portfolio-action-error', 'menu:servers-reload', 'menu:compact-portfolio-started',
    'menu:compact-portfolio-result', 'menu:import-quotes-csv', 'menu:import-transactions-csv',
    'menu:export-quotes-csv', 'menu:export-transactions-csv', 'menu:export-excel',
    'quotes:progress', 'js-runtime-progress',
  ];

  const hub = (window.__zentrova = window.__zentrova || {});

  function byId(id) { return document.getElementById(id); }

  function describe(value) {
    if (value === undefined) return 'undefined';
    try { return JSON.stringify(value); } catch (e) { return String(value); }
  }

  function receive(name, payload) {
    byId('events-empty').hidden = true;
    const list = byId('events');
    const li = document.createElement('li');
    li.textContent = new Date().toISOString().slice(11, 23) + '  ' + name + '  ' + describe(payload);
    list.appendChild(li);
    while (list.children.length > kMaxEvents) list.removeChild(list.firstElementChild);
  }

  // Events queued by a script that ran before this page, in order, then every later one directly.
  const queued = Array.isArray(hub.queue) ? hub.queue.splice(0) : [];
  for (const entry of queued) {
    if (Array.isArray(entry)) receive(String(entry[0]), entry[1]);
  }
  hub.emit = receive;

  function windowHandler() {
    const w = window.webkit;
    return w && w.messageHandlers && w.messageHandlers.zentrova ? w.messageHandlers.zentrova : null;
  }

  function chooseTransport() {
    const handler = windowHandler();
    if (handler) {
      return { name: 'window', invoke: (cmd, args) => handler.postMessage({ cmd: cmd, args: args }) };
    }
    const token = new URLSearchParams(window.location.search).get('token');
    if (token !== null) {
      const events = new EventSource('/events?token=' + encodeURIComponent(token));
      const onEvent = (e) => {
        let payload = e.data;
        try { payload = JSON.parse(e.data); } catch (err) { /* shown as the raw text */ }
        receive(e.type, payload);
      };
      for (const name of kKnownEvents) events.addEventListener(name, onEvent);
      events.onmessage = onEvent;
      return {
        name: 'loopback bridge',
        invoke: async (cmd, args) => {
          const response = await fetch('/invoke/' + encodeURIComponent(cmd), {
            method: 'POST',
            headers: { 'X-Zentrova-Token': token, 'Content-Type': 'application/json' },
            body: JSON.stringify(args),
          });
          return response.json();
        },
      };
    }
    return {
      name: 'none',
      invoke: async () => ({ err: 'No connection to the program: open this page in its window or through its loopback bridge.' }),
    };
  }

  const transport = chooseTransport();

  // Resolves with the command's value; rejects with its error text.
  async function invoke(cmd, args) {
    let reply;
    try {
      reply = await transport.invoke(cmd, args === undefined ? {} : args);
    } catch (e) {
      throw (e && e.message) ? e.message : String(e);
    }
    if (reply && typeof reply === 'object' && 'err' in reply) throw String(reply.err);
    if (reply && typeof reply === 'object' && 'ok' in reply) return reply.ok;
    throw 'Unexpected reply: ' + describe(reply);
  }

  function showText(id, text, isError) {
    const el = byId(id);
    el.textContent = text;
    el.classList.remove('pending');
    el.classList.toggle('error', Boolean(isError));
  }

  function orDash(value) { return value === undefined || value === null || value === '' ? '—' : String(value); }

  const version = invoke('get_app_version').then(
    (v) => showText('app-version', String(v), false),
    (err) => showText('app-version', err, true));

  const portfolio = invoke('prepare_startup_portfolio').then(
    (plan) => {
      byId('portfolio').classList.remove('pending');
      byId('portfolio-action').textContent = orDash(plan && plan.action);
      byId('portfolio-file').textContent = orDash(plan && plan.filePath);
      byId('portfolio-source').textContent = orDash(plan && plan.source);
    },
    (err) => {
      byId('portfolio-action').textContent = '—';
      const el = byId('portfolio-error');
      el.textContent = err;
      el.hidden = false;
    });

  // The items of the portfolio the start-up chose: asked once that choice has settled.
  const items = portfolio.then(() => invoke('list_items')).then(
    (list) => {
      const rows = Array.isArray(list) ? list : [];
      const body = byId('items').tBodies[0];
      for (const item of rows) {
        const tr = document.createElement('tr');
        for (const value of [item && item.symbol, item && item.name]) {
          const td = document.createElement('td');
          td.textContent = orDash(value);
          tr.appendChild(td);
        }
        body.appendChild(tr);
      }
      byId('items').hidden = rows.length === 0;
      showText('items-status', rows.length === 0 ? 'No items.' : rows.length + (rows.length === 1 ? ' item' : ' items'), false);
    },
    (err) => showText('items-status', err, true));

  byId('transport').textContent = transport.name;

  Promise.allSettled([version, portfolio, items]).then(() => {
    window.__zentrovaPlaceholder = { ready: true };
    // The window's screenshot mode waits for this report.
    const handler = windowHandler();
    if (handler) handler.postMessage({ cmd: 'window/ready', args: '' }).catch(() => undefined);
  });
})();
