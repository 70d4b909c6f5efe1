// A loopback quote and import server for the suites: each path answers what the test put in its
// table (status, content type, body, an optional hold), and every request is counted by path.
import { createServer } from 'node:http';

export async function startQuoteServer(routes = {}) {
  const table = new Map(Object.entries(routes));
  const hits = new Map();
  const sockets = new Set();
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const key = url.pathname + url.search;
    hits.set(key, (hits.get(key) ?? 0) + 1);
    // The full path with its query first, then the path alone.
    const route = table.get(key) ?? table.get(url.pathname);
    const answer = () => {
      if (!route) {
        res.writeHead(404, { 'Content-Type': 'text/plain' });
        res.end('not found');
        return;
      }
      const r = typeof route === 'function' ? route(url, req) : route;
      const body = typeof r.body === 'string' || Buffer.isBuffer(r.body) ? r.body : JSON.stringify(r.body ?? '');
      res.writeHead(r.status ?? 200, { 'Content-Type': r.type ?? 'text/html; charset=utf-8' });
      res.end(body);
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
  const { port } = server.address();
  return {
    port,
    url: `http://127.0.0.1:${port}`,
    // route: {status, type, body, hold: Promise} or (url, req) => such an object.
    set(path, route) {
      table.set(path, route);
    },
    hits(path) {
      return hits.get(path) ?? 0;
    },
    close() {
      for (const s of sockets) s.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
