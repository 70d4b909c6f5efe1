// A loopback quote and import server for the suites: each path answers what the test put in its
// table (status, content type, extra headers, body, an optional hold), and every request is counted.
import { createServer } from 'node:http';

// The server both loopback servers share. `create(handler)` makes the node server; `keyOf(url, req)`
// names a request for the counts; `lookup(table, url)` finds its route.
export async function startTableServer(create, { routes = {}, base, defaultType, keyOf, lookup }) {
  const table = new Map(Object.entries(routes));
  const hits = new Map();
  const sockets = new Set();
  const server = create((req, res) => {
    const url = new URL(req.url, base);
    const key = keyOf(url, req);
    hits.set(key, (hits.get(key) ?? 0) + 1);
    const route = lookup(table, url);
    const answer = () => {
      if (!route) {
        res.writeHead(404, { 'Content-Type': 'text/plain' });
        res.end('not found');
        return;
      }
      const r = typeof route === 'function' ? route(url, req) : route;
      const body = typeof r.body === 'string' || Buffer.isBuffer(r.body) ? r.body : JSON.stringify(r.body ?? '');
      res.writeHead(r.status ?? 200, { 'Content-Type': r.type ?? defaultType, ...(r.headers ?? {}) });
      res.end(req.method === 'HEAD' ? undefined : body);
    };
    const hold = route && typeof route === 'object' ? route.hold : undefined;
    if (hold) hold.then(answer, answer);
    else answer();
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    table,
    hits,
    close() {
      for (const s of sockets) s.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

export async function startQuoteServer(routes = {}) {
  const s = await startTableServer((handler) => createServer(handler), {
    routes,
    base: 'http://127.0.0.1',
    defaultType: 'text/html; charset=utf-8',
    keyOf: (url) => url.pathname + url.search,
    // The full path with its query first, then the path alone.
    lookup: (table, url) => table.get(url.pathname + url.search) ?? table.get(url.pathname),
  });
  return {
    port: s.port,
    url: `http://127.0.0.1:${s.port}`,
    // route: {status, type, headers, body, hold: Promise} or (url, req) => such an object.
    set(path, route) {
      s.table.set(path, route);
    },
    hits(path) {
      return s.hits.get(path) ?? 0;
    },
    close: s.close,
  };
}
