// End-to-end crash reports: the crasher, built with a DSN that points at 127.0.0.1, crashes in
// each way a run can, and the loopback receiver records what reached it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import os from 'node:os';
import { after, before, beforeEach, describe, test } from 'node:test';
import { cleanEnv, runCrasher } from './crasher.mjs';
import { startReceiver } from './receiver.mjs';

const crasher = process.env.ET_CRASHER;
const brokenCrasher = process.env.ET_CRASHER_BROKEN;
const port = Number(process.env.ET_RECEIVER_PORT);
const key = process.env.ET_TEST_KEY;

let receiver;
before(async () => { receiver = await startReceiver({ port, key }); });
after(async () => { await receiver.close(); });
beforeEach(() => receiver.clear());

// Runs the crasher and returns how it ended with every request that reached the receiver.
async function crash(mode, env = cleanEnv()) {
  const result = await runCrasher(crasher, mode, { env });
  // A report is answered before the process ends; this only lets the event loop catch up.
  await receiver.waitFor(1, 300);
  return { ...result, requests: [...receiver.requests] };
}

function onlyReport(requests) {
  assert.equal(requests.length, 1, 'exactly one report');
  assert.deepEqual(requests[0].problems, []);
  return requests[0].event;
}

function innermostInApp(frames) {
  const inApp = frames.filter((frame) => frame.in_app);
  assert.ok(inApp.length > 0, 'an in-app frame');
  return inApp.at(-1);
}

function assertCommonFields(event) {
  assert.match(event.event_id, /^[0-9a-f]{32}$/);
  assert.equal(event.platform, 'native');
  assert.equal(event.level, 'fatal');
  assert.equal(event.release, 'kestrova-event-triggerer');
  assert.equal(event.server_name, os.hostname());
  assert.ok(Date.now() - Date.parse(event.timestamp) < 60000, 'timestamp is the time of capture');
  assert.equal(event.contexts.os.name, 'Linux');
  assert.ok(os.release().startsWith(event.contexts.os.version), event.contexts.os.version);
  assert.match(event.contexts.os.version, /^\d+(\.\d+)*$/);
  assert.ok(event.contexts.os.kernel_version.includes(os.release()));
  assert.equal(event.contexts.device.arch, os.machine());
  assert.ok(!event.sdk.name.startsWith('sentry.'));
}

// The crasher's own image with its GNU build id as readelf reads it from the file.
function assertDebugImages(event) {
  const images = event.debug_meta.images;
  const own = images.find((image) => image.code_file === crasher);
  assert.ok(own, `an image for ${crasher}`);
  const notes = execFileSync('readelf', ['-n', crasher], { encoding: 'utf8' });
  const buildId = notes.match(/Build ID: ([0-9a-f]+)/)[1];
  assert.equal(own.code_id, buildId);
  const b = buildId;
  const guid = `${b.slice(6, 8)}${b.slice(4, 6)}${b.slice(2, 4)}${b.slice(0, 2)}-` +
    `${b.slice(10, 12)}${b.slice(8, 10)}-${b.slice(14, 16)}${b.slice(12, 14)}-` +
    `${b.slice(16, 20)}-${b.slice(20, 32)}`;
  assert.equal(own.debug_id, guid);
  assert.equal(own.type, 'elf');
  assert.ok(images.some((image) => /libc\.so/.test(image.code_file) && image.code_id));
  for (const image of images) {
    assert.match(image.image_addr, /^0x[0-9a-f]+$/);
    assert.ok(image.image_size > 0);
  }
}

// Whether the crasher carries DWARF line tables. A build without debug information, such as
// the README's Release build by hand, has none: its frames have names but no file and line.
let lineTables;
function crasherHasLineTables() {
  lineTables ??= /\s\.debug_line\s/.test(
    execFileSync('readelf', ['-S', '-W', crasher], { encoding: 'utf8' }));
  return lineTables;
}

// The frame's file (and line, with `line`) where the build can have them; otherwise the test
// says that it skipped them, and why.
function assertFileAndLine(t, frame, { line = false } = {}) {
  if (!crasherHasLineTables()) {
    t.skip(`file and line not checked: ${crasher} has no debug information (no .debug_line)`);
    return;
  }
  assert.match(frame.filename, /crasher\.cpp$/);
  if (line) assert.ok(frame.lineno > 0);
}

function assertEndedByCrash(result, signal) {
  assert.equal(result.code, null, `ended by a signal, not exit status ${result.code}`);
  assert.equal(result.signal, signal);
}

describe('an uncaught exception after arming', () => {
  const cases = [
    { mode: 'runtime-error', type: 'std::runtime_error', value: 'the walk went wrong',
      fn: 'crasher::throwRuntimeError()' },
    { mode: 'subclass', type: 'crasher::RuleError', value: 'rule SCRIPT_BLOCKED is broken',
      fn: 'crasher::throwRuleError()' },
  ];
  for (const { mode, type, value, fn } of cases) {
    test(`${mode}: one exception report with the throw site on top`, async (t) => {
      const result = await crash(mode);
      assertEndedByCrash(result, 'SIGABRT');
      assert.match(result.stderr, new RegExp(`terminate called after throwing an instance of '${type}'`));
      const event = onlyReport(result.requests);
      assertCommonFields(event);
      assertDebugImages(event);
      assert.equal(event.environment, undefined);
      const [exception] = event.exception.values;
      assert.equal(event.exception.values.length, 1);
      assert.equal(exception.type, type);
      assert.equal(exception.value, value);
      assert.equal(exception.mechanism.handled, false);
      const frames = exception.stacktrace.frames;
      assert.equal(innermostInApp(frames).function, fn);
      assert.ok(frames.some((frame) => frame.function === 'main'), 'main is on the stack');
      assert.ok(!frames.some((frame) => frame.function?.startsWith('reporter::')),
        'no frame of the reporter itself');
      for (const frame of frames) assert.match(frame.instruction_addr, /^0x[0-9a-f]+$/);
      assertFileAndLine(t, innermostInApp(frames), { line: true });
    });
  }
});

describe('a crash that carries only a text', () => {
  const cases = [
    { mode: 'text', message: 'a crash that carries only a text', fn: 'crasher::throwText()' },
    { mode: 'string', message: 'a crash that carries a std::string',
      fn: 'crasher::throwString()' },
  ];
  for (const { mode, message, fn } of cases) {
    test(`${mode}: one message report with the crashing thread's stack`, async () => {
      const result = await crash(mode);
      assertEndedByCrash(result, 'SIGABRT');
      const event = onlyReport(result.requests);
      assertCommonFields(event);
      assert.equal(event.exception, undefined);
      assert.equal(event.message.formatted, message);
      const [thread] = event.threads.values;
      assert.equal(thread.current, true);
      assert.equal(innermostInApp(thread.stacktrace.frames).function, fn);
    });
  }
});

describe('a fatal signal on the main thread', () => {
  const cases = [
    { mode: 'null', signal: 'SIGSEGV', number: 11, value: 'Segfault',
      fn: 'crasher::writeThroughNull()', codeName: 'SEGV_MAPERR', faultAddress: '0x0' },
    { mode: 'abort', signal: 'SIGABRT', number: 6, value: 'Abort', fn: 'crasher::callAbort()',
      codeName: 'SI_TKILL' },
    { mode: 'divide', signal: 'SIGFPE', number: 8, value: 'FloatingPointException',
      fn: 'crasher::divideByZero()', codeName: 'FPE_INTDIV', faultAddress: /^0x[0-9a-f]+$/ },
  ];
  for (const { mode, signal, number, value, fn, codeName, faultAddress } of cases) {
    test(`${mode}: one ${signal} report, then the signal's own ending`, async (t) => {
      const result = await crash(mode);
      assertEndedByCrash(result, signal);
      const event = onlyReport(result.requests);
      assertCommonFields(event);
      assertDebugImages(event);
      const [exception] = event.exception.values;
      assert.equal(exception.type, signal);
      assert.equal(exception.value, value);
      assert.equal(exception.mechanism.type, 'signalhandler');
      assert.equal(exception.mechanism.handled, false);
      assert.equal(exception.mechanism.meta.signal.number, number);
      assert.equal(exception.mechanism.meta.signal.code_name, codeName);
      if (faultAddress === undefined) {
        assert.equal(exception.mechanism.data, undefined, 'no fault address for a sent signal');
      } else {
        assert.match(exception.mechanism.data.fault_address,
          faultAddress instanceof RegExp ? faultAddress : new RegExp(`^${faultAddress}$`));
      }
      // The faulting instruction itself is the crashing frame; abort's is a return address
      // too, but the walk starts from the registers the kernel saved inside the C library.
      assert.equal(exception.stacktrace.instruction_addr_adjustment, 'all_but_first');
      const top = innermostInApp(exception.stacktrace.frames);
      assert.equal(top.function, fn);
      assertFileAndLine(t, top);
    });
  }
});

describe('crashes that are not reported', () => {
  const cases = [
    { mode: 'int', why: 'a thrown int carries neither an error nor a text' },
    { mode: 'before-enable', why: 'capture is not armed yet' },
    { mode: 'disabled', why: 'capture was never enabled' },
    { mode: 'thread', why: 'the crash is on another thread' },
  ];
  for (const { mode, why } of cases) {
    test(`${mode}: no report and no wait (${why})`, async () => {
      const result = await crash(mode);
      assertEndedByCrash(result, 'SIGABRT');
      assert.equal(result.requests.length, 0);
      assert.ok(result.totalMs < 1500, `ended after ${result.totalMs} ms`);
    });
  }
});

test('a normal run: exit status 0, no report, no delay, libcurl and libdw never loaded', async () => {
  const result = await crash('normal');
  assert.equal(result.code, 0);
  assert.equal(result.requests.length, 0);
  assert.ok(result.totalMs < 1500, `ended after ${result.totalMs} ms`);
  const mapped = result.stdout.split('\n').filter((line) => line.startsWith('mapped '));
  assert.ok(mapped.some((line) => line.includes('libc.so')), 'the mapping list was printed');
  for (const library of ['libcurl', 'libdw', 'libssl', 'libcrypto', 'libelf']) {
    assert.ok(!mapped.some((line) => line.includes(library)), `${library} is not mapped`);
  }
});

test('SENTRY_ENVIRONMENT names the environment; SENTRY_DSN and SENTRY_RELEASE change nothing',
  async () => {
    const env = cleanEnv({
      SENTRY_ENVIRONMENT: 'staging',
      SENTRY_DSN: 'http://ffffffffffffffffffffffffffffffff@127.0.0.1:9/1',
      SENTRY_RELEASE: 'another-release',
    });
    const result = await crash('runtime-error', env);
    const event = onlyReport(result.requests);
    assert.equal(event.environment, 'staging');
    assert.equal(event.release, 'kestrova-event-triggerer');
  });

test('a service that never answers: the process still ends within 3.5 s of the crash', async () => {
  await receiver.close();
  const silent = await startReceiver({ port, key, answer: false });
  try {
    const result = await runCrasher(crasher, 'runtime-error');
    assertEndedByCrash(result, 'SIGABRT');
    assert.ok(result.crashToExitMs < 3500, `ended ${result.crashToExitMs} ms after the crash`);
    assert.ok(result.crashToExitMs > 2500, 'the flush waited for the answer');
    assert.equal(silent.requests.length, 1, 'the report was sent');
  } finally {
    await silent.close();
    receiver = await startReceiver({ port, key });
  }
});

test('an unparseable DSN: the start-up line on standard error, then crashes go unreported',
  async () => {
    const result = await runCrasher(brokenCrasher, 'null');
    assertEndedByCrash(result, 'SIGSEGV');
    assert.match(result.stderr,
      /error while connecting to sentry: invalid DSN: no project id: the path is empty\n/);
    assert.ok(result.crashToExitMs < 1000, `ended ${result.crashToExitMs} ms after the crash`);
  });
