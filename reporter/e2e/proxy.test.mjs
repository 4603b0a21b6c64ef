// Which way a report leaves the machine. The crasher here is built with an https DSN whose host,
// crash-reports.localhost, resolves to the loopback address without DNS; nothing listens on its
// port 443, so a direct attempt fails at once, while a proxy sees the CONNECT for that host.
import assert from 'node:assert/strict';
import net from 'node:net';
import { after, before, beforeEach, test } from 'node:test';
import { cleanEnv, runCrasher } from './crasher.mjs';

const crasher = process.env.ET_CRASHER_PROXIED;

// A loopback listener that records the first line of every connection and refuses the tunnel.
async function startProxy() {
  const lines = [];
  const server = net.createServer((socket) => {
    let text = '';
    socket.on('data', (chunk) => {
      text += chunk;
      const end = text.indexOf('\r\n');
      if (end < 0) return;
      lines.push(text.slice(0, end));
      socket.end('HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n');
    });
    socket.on('error', () => {});
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    lines,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

let first;
let second;
before(async () => {
  first = await startProxy();
  second = await startProxy();
});
after(async () => {
  await first.close();
  await second.close();
});
beforeEach(() => {
  first.lines.length = 0;
  second.lines.length = 0;
});

const CONNECT = 'CONNECT crash-reports.localhost:443 HTTP/1.1';

const cases = [
  { name: 'HTTPS_PROXY is used', env: () => ({ HTTPS_PROXY: first.url }), first: [CONNECT] },
  { name: 'https_proxy is used when HTTPS_PROXY is unset',
    env: () => ({ https_proxy: first.url }), first: [CONNECT] },
  { name: 'https_proxy is used when HTTPS_PROXY is empty',
    env: () => ({ HTTPS_PROXY: '', https_proxy: first.url }), first: [CONNECT] },
  { name: 'HTTPS_PROXY wins over https_proxy',
    env: () => ({ HTTPS_PROXY: first.url, https_proxy: second.url }), first: [CONNECT] },
  { name: 'NO_PROXY naming the host goes direct',
    env: () => ({ HTTPS_PROXY: first.url, NO_PROXY: 'example.org,crash-reports.localhost' }) },
  { name: 'no_proxy naming the host goes direct',
    env: () => ({ HTTPS_PROXY: first.url, no_proxy: 'crash-reports.localhost' }) },
  { name: 'NO_PROXY naming another host keeps the proxy',
    env: () => ({ HTTPS_PROXY: first.url, NO_PROXY: 'example.org' }), first: [CONNECT] },
  { name: 'proxy variables the reporter does not read are ignored',
    env: () => ({ ALL_PROXY: first.url, all_proxy: first.url, HTTP_PROXY: second.url,
      http_proxy: second.url }) },
];

for (const { name, env, first: expected = [] } of cases) {
  test(name, async () => {
    const result = await runCrasher(crasher, 'null', { env: cleanEnv(env()) });
    assert.equal(result.signal, 'SIGSEGV');
    assert.deepEqual(first.lines, expected);
    assert.deepEqual(second.lines, []);
    // Refused or direct-and-refused, the crash ends well inside the flush time-out.
    assert.ok(result.crashToExitMs < 2500, `ended ${result.crashToExitMs} ms after the crash`);
  });
}
