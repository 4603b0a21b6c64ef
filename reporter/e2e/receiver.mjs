// A loopback stand-in for the reporting service. It checks each request as the service would
// read it (method, path, headers, the envelope's framing byte by byte) and cross-checks the
// envelope with @sentry/core's own parser. Every request is recorded, with the problems found
// in it, for the tests to assert on.
import http from 'node:http';
import https from 'node:https';
import { isDeepStrictEqual } from 'node:util';
import { parseEnvelope } from '@sentry/core';

const HEX32 = /^[0-9a-f]{32}$/;
const RFC3339_UTC = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?Z$/;

// The envelope's parts, or the first framing fault found in `bytes`.
export function checkEnvelope(bytes) {
  const problems = [];
  if (bytes.includes(0x0d)) problems.push('a carriage return in the envelope');
  const headerEnd = bytes.indexOf(0x0a);
  if (headerEnd < 0) return { problems: ['no line feed after the envelope header'] };
  let header;
  try {
    header = JSON.parse(bytes.subarray(0, headerEnd).toString('utf8'));
  } catch (error) {
    return { problems: [`envelope header is not JSON: ${error.message}`] };
  }
  const itemStart = headerEnd + 1;
  const itemEnd = bytes.indexOf(0x0a, itemStart);
  if (itemEnd < 0) return { header, problems: ['no line feed after the item header'] };
  let item;
  try {
    item = JSON.parse(bytes.subarray(itemStart, itemEnd).toString('utf8'));
  } catch (error) {
    return { header, problems: [`item header is not JSON: ${error.message}`] };
  }
  if (item.type !== 'event') problems.push(`item type is ${JSON.stringify(item.type)}`);
  if (!Number.isInteger(item.length)) return { header, item, problems: ['item has no length'] };
  const payloadStart = itemEnd + 1;
  const payloadEnd = payloadStart + item.length;
  if (payloadEnd > bytes.length) return { header, item, problems: ['item length runs past the end'] };
  const rest = bytes.subarray(payloadEnd);
  if (!(rest.length === 0 || (rest.length === 1 && rest[0] === 0x0a))) {
    problems.push(`${rest.length} bytes after the one item`);
  }
  let event;
  try {
    event = JSON.parse(bytes.subarray(payloadStart, payloadEnd).toString('utf8'));
  } catch (error) {
    return { header, item, problems: [`payload is not JSON: ${error.message}`] };
  }
  if (!HEX32.test(header.event_id ?? '')) problems.push('header event_id is not 32 hex digits');
  if (header.event_id !== event.event_id) problems.push('header and payload event_id differ');
  if (!RFC3339_UTC.test(header.sent_at ?? '')) problems.push('sent_at is not an RFC 3339 UTC time');
  if (typeof header.dsn !== 'string') problems.push('header has no dsn');
  if (typeof header.sdk?.name !== 'string' || typeof header.sdk?.version !== 'string') {
    problems.push('header has no sdk name and version');
  }
  if (String(header.sdk?.name).startsWith('sentry.')) problems.push('sdk name is reserved');

  // Second opinion: the service's own client library must read the same envelope.
  try {
    const [parsedHeader, items] = parseEnvelope(new Uint8Array(bytes));
    if (!isDeepStrictEqual(parsedHeader, header)) problems.push('parseEnvelope header differs');
    if (items.length !== 1) problems.push(`parseEnvelope found ${items.length} items`);
    const [parsedItem, body] = items[0] ?? [];
    if (!isDeepStrictEqual(parsedItem, item)) problems.push('parseEnvelope item header differs');
    const parsedEvent = JSON.parse(Buffer.from(body).toString('utf8'));
    if (!isDeepStrictEqual(parsedEvent, event)) problems.push('parseEnvelope payload differs');
  } catch (error) {
    problems.push(`parseEnvelope failed: ${error.message}`);
  }
  return { header, item, event, problems };
}

// Starts the receiver. `answer` false accepts requests and never answers them. With `tls` (a
// key and a certificate, PEM) it speaks HTTPS.
export async function startReceiver({ port = 0, key, projectId = '6', answer = true, tls } = {}) {
  const requests = [];
  const waiters = [];
  const authPattern = new RegExp(
    `^Sentry sentry_version=7, sentry_client=([^/, ]+)/([^, ]+), sentry_key=${key}$`);

  const handle = (request, response) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
      const bytes = Buffer.concat(chunks);
      const problems = [];
      if (request.method !== 'POST') problems.push(`method ${request.method}`);
      if (request.url !== `/api/${projectId}/envelope/`) problems.push(`path ${request.url}`);
      if (request.headers['content-type'] !== 'application/x-sentry-envelope') {
        problems.push(`content type ${request.headers['content-type']}`);
      }
      if (!authPattern.test(request.headers['x-sentry-auth'] ?? '')) {
        problems.push(`auth header ${request.headers['x-sentry-auth']}`);
      }
      if (request.headers.expect !== undefined) problems.push('an Expect header');
      const envelope = checkEnvelope(bytes);
      problems.push(...envelope.problems);
      requests.push({ headers: request.headers, ...envelope, problems });
      for (const wake of waiters.splice(0)) wake();
      if (!answer) return;
      response.writeHead(problems.length === 0 ? 200 : 400, { 'content-type': 'application/json' });
      response.end(JSON.stringify(problems.length === 0 ? { id: envelope.event.event_id }
                                                        : { detail: problems }));
    });
  };
  const server = tls ? https.createServer(tls, handle) : http.createServer(handle);
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  return {
    port: server.address().port,
    requests,
    // Resolves once `count` requests have arrived, or after `ms` with what there is.
    waitFor(count, ms) {
      return new Promise((resolve) => {
        const timer = setTimeout(() => resolve(requests), ms);
        const check = () => {
          if (requests.length >= count) {
            clearTimeout(timer);
            resolve(requests);
          } else {
            waiters.push(check);
          }
        };
        check();
      });
    },
    clear() { requests.length = 0; },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
