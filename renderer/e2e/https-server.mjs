// An HTTPS server on 127.0.0.1 for the suites, with a certificate authority made at test time by
// the openssl tool: give the program SSL_CERT_FILE = caFile and it trusts the server. Each path
// answers what the test put in its table; requests are counted by method and path.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';

function makeCertificates() {
  const dir = mkdtempSync(path.join(tmpdir(), 'zentrova-tls-'));
  const f = (name) => path.join(dir, name);
  const openssl = (...args) => execFileSync('openssl', args, { stdio: 'ignore' });
  openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=Zentrova Test CA',
    '-keyout', f('ca.key'), '-out', f('ca.pem'), '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  openssl('req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=127.0.0.1', '-keyout', f('server.key'), '-out', f('server.csr'));
  writeFileSync(f('ext.cnf'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  openssl('x509', '-req', '-in', f('server.csr'), '-CA', f('ca.pem'), '-CAkey', f('ca.key'), '-CAcreateserial',
    '-days', '2', '-extfile', f('ext.cnf'), '-out', f('server.pem'));
  return { dir, caFile: f('ca.pem'), key: readFileSync(f('server.key')), cert: readFileSync(f('server.pem')) };
}

export async function startHttpsServer(routes = {}) {
  const certs = makeCertificates();
  const table = new Map(Object.entries(routes));
  const hits = new Map();
  const sockets = new Set();
  const server = createServer({ key: certs.key, cert: certs.cert }, (req, res) => {
    const url = new URL(req.url, 'https://127.0.0.1');
    const key = `${req.method} ${url.pathname}`;
    hits.set(key, (hits.get(key) ?? 0) + 1);
    const route = table.get(url.pathname);
    const answer = () => {
      if (!route) {
        res.writeHead(404, { 'Content-Type': 'text/plain' });
        res.end('not found');
        return;
      }
      const r = typeof route === 'function' ? route(url, req) : route;
      const body = typeof r.body === 'string' || Buffer.isBuffer(r.body) ? r.body : JSON.stringify(r.body ?? '');
      res.writeHead(r.status ?? 200, { 'Content-Type': r.type ?? 'application/json', ...(r.headers ?? {}) });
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
  const { port } = server.address();
  return {
    port,
    url: `https://127.0.0.1:${port}`,
    caFile: certs.caFile,
    set(pathname, route) {
      table.set(pathname, route);
    },
    // Requests of a method ("GET", "HEAD") and path.
    hits(method, pathname) {
      return hits.get(`${method} ${pathname}`) ?? 0;
    },
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => server.close(resolve));
      rmSync(certs.dir, { recursive: true, force: true });
    },
  };
}
