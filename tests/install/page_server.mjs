// A loopback quote page whose price a script fills in 400 ms after load, over a placeholder that the
// servers' pattern matches but that is no number: /q/AAA reads "1.234,56", /q/BBB "7,25". Prints
// "listening <port>" once it accepts connections; ends on SIGTERM.
import http from 'node:http';

const prices = { AAA: '1.234,56', BBB: '7,25' };

function page(price) {
  return '<html><body><div id="px">loading...</div><script>setTimeout(function () {' +
    `document.getElementById('px').textContent = '${price}'; }, 400);</script></body></html>`;
}

const server = http.createServer((req, res) => {
  const match = /^\/q\/([A-Z]+)$/.exec(req.url ?? '');
  const price = match ? prices[match[1]] : undefined;
  if (price === undefined) {
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('no such symbol');
    return;
  }
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end(page(price));
});
server.listen(0, '127.0.0.1', () => console.log(`listening ${server.address().port}`));
process.on('SIGTERM', () => server.close(() => process.exit(0)));
