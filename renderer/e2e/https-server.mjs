// An HTTPS server on 127.0.0.1 for the suites, with a certificate authority made at test time by
// the openssl tool: give the program SSL_CERT_FILE = caFile and it trusts the server. Each path
// answers what the test put in its table; requests are counted by method and path.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { startTableServer } from './quote-server.mjs';

function makeCertificates() {
  const dir = mkdtempSync(path.join(tmpdir(), 'zentrova-tls-'));
  const f = (name) => path.join(dir, name);
  const openssl = (...args) => execFileSync('openssl', args, { stdio: 'ignore' });
  openssl(
    'req',
    '-x509',
    '-newkey',
    'rsa:2048',
    '-nodes',
    '-days',
    '2',
    '-subj',
    '/CN=Zentrova Test CA',
    '-keyout',
    f('ca.key'),
    '-out',
    f('ca.pem'),
    '-addext',
    'basicConstraints=critical,CA:TRUE',
    '-addext',
    'keyUsage=critical,keyCertSign,cRLSign',
  );
  openssl('req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=127.0.0.1', '-keyout', f('server.key'), '-out', f('server.csr'));
  writeFileSync(f('ext.cnf'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  openssl(
    'x509',
    '-req',
    '-in',
    f('server.csr'),
    '-CA',
    f('ca.pem'),
    '-CAkey',
    f('ca.key'),
    '-CAcreateserial',
    '-days',
    '2',
    '-extfile',
    f('ext.cnf'),
    '-out',
    f('server.pem'),
  );
  return { dir, caFile: f('ca.pem'), key: readFileSync(f('server.key')), cert: readFileSync(f('server.pem')) };
}

export async function startHttpsServer(routes = {}) {
  const certs = makeCertificates();
  const s = await startTableServer((handler) => createServer({ key: certs.key, cert: certs.cert }, handler), {
    routes,
    base: 'https://127.0.0.1',
    defaultType: 'application/json',
    keyOf: (url, req) => `${req.method} ${url.pathname}`,
    lookup: (table, url) => table.get(url.pathname),
  });
  return {
    port: s.port,
    url: `https://127.0.0.1:${s.port}`,
    caFile: certs.caFile,
    set(pathname, route) {
      s.table.set(pathname, route);
    },
    // Requests of a method ("GET", "HEAD") and path.
    hits(method, pathname) {
      return s.hits.get(`${method} ${pathname}`) ?? 0;
    },
    async close() {
      await s.close();
      rmSync(certs.dir, { recursive: true, force: true });
    },
  };
}
