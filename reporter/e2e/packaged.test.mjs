// Crash reports from the command as the packages ship it: stripped, with its function
// names in .gnu_debugdata, reporting to the DSN built into it. packaging/test/packaged-crash.sh
// runs this file inside a private network namespace in which the DSN's host resolves to
// 127.0.0.1 and a certificate made for the test is trusted, so the shipped bytes reach the
// receiver below over HTTPS and nothing leaves the machine. Each run waits for the state's
// lock, which the test holds as a stuck run would, and is then crashed from outside: by a sent
// signal, or by gdb making the command's own function throw.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, beforeEach, test } from 'node:test';
import { cleanEnv } from './crasher.mjs';
import { startReceiver } from './receiver.mjs';

const command = process.env.ET_PACKAGED_COMMAND;
const namespaceLib = process.env.ET_NAMESPACE_LIB;
const etcFiles = process.env.ET_PACKAGED_ETC;  // hosts and ssl/ for the command's /etc
const port = Number(process.env.ET_RECEIVER_PORT);
const key = process.env.ET_TEST_KEY;
const tls = {
  key: fs.readFileSync(process.env.ET_TLS_KEY),
  cert: fs.readFileSync(process.env.ET_TLS_CERT),
};

let receiver;
before(async () => { receiver = await startReceiver({ port, key, tls }); });
after(async () => { await receiver.close(); });
beforeEach(() => receiver.clear());

// The command's fixed paths laid over with folders of T, as the end-to-end tests do; the
// command is then exec'd, so the child's process id is the command's.
const runInSandbox = `
  set -e
  source "$1"
  ns_lay_over "$2"
  exec "$3"`;

// Starts one run of the packaged command while the test holds the state folder's lock, as a run
// of 0.1.0 would hold it, and resolves once the run waits for it, between two tries
// (clock_nanosleep(2)).
async function startWaitingRun() {
  const T = fs.mkdtempSync(path.join(os.tmpdir(), 'packaged-'));
  fs.cpSync(etcFiles, path.join(T, 'etc_up'), { recursive: true });
  const hooksDir = path.join(T, 'etc_up/sysconfig/harvelin');
  fs.mkdirSync(hooksDir, { recursive: true });
  fs.writeFileSync(path.join(hooksDir, 'hooks.yaml'), 'rules: {SCRIPT_BLOCKED: {ADMIN: {period: 60}}}\n');
  fs.mkdirSync(path.join(T, 'state'));
  // The holder (flock(1) and the sleep it starts, one process group) says when it has the lock.
  const holder = spawn('flock', [path.join(T, 'state'), 'sh', '-c', 'echo locked; exec sleep 120'],
    { stdio: ['ignore', 'pipe', 'ignore'], detached: true });
  await new Promise((resolve) => { holder.stdout.once('data', resolve); });
  const release = () => { try { process.kill(-holder.pid, 'SIGKILL'); } catch { /* gone */ } };
  const child = spawn('unshare', ['-m', '--propagation', 'private', 'bash', '-c', runInSandbox,
    'bash', namespaceLib, T, command], { env: cleanEnv(), stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const ended = new Promise((resolve) => {
    child.on('close', (code, signal) => resolve({ code, signal, stderr }));
  });
  const deadline = Date.now() + 10000;
  for (;;) {
    let exe = '';
    let syscall = '';
    try {
      exe = fs.readlinkSync(`/proc/${child.pid}/exe`);
      syscall = fs.readFileSync(`/proc/${child.pid}/syscall`, 'utf8');
    } catch { /* not there yet, or gone */ }
    // clock_nanosleep(2), on the main thread, of the command itself.
    if (exe === command && syscall.startsWith('230 ')) break;
    if (child.exitCode !== null || child.signalCode !== null || Date.now() > deadline) {
      child.kill('SIGKILL');
      release();
      throw new Error(`the run did not wait for the state's lock: ${stderr}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return {
    pid: child.pid,
    async end() {
      const result = await ended;
      release();
      fs.rmSync(T, { recursive: true, force: true });
      await receiver.waitFor(1, 300);
      return { ...result, requests: [...receiver.requests] };
    },
  };
}

// ET_KEEP_REPORTS=DIR keeps each report's event there, for a look at what the service gets.
function onlyReport(requests) {
  assert.equal(requests.length, 1, 'exactly one report');
  assert.deepEqual(requests[0].problems, []);
  const { event } = requests[0];
  if (process.env.ET_KEEP_REPORTS) {
    fs.writeFileSync(path.join(process.env.ET_KEEP_REPORTS, `${event.event_id}.json`),
      JSON.stringify(event, null, 2));
  }
  return event;
}

const buildId = execFileSync('readelf', ['-n', command], { encoding: 'utf8' })
  .match(/Build ID: ([0-9a-f]+)/)[1];

// What every report of the packaged command must get right, whatever the crash: the images,
// a name on each of the command's frames, each frame's package the image that holds it, and
// in-app exactly the command's own code.
function assertPackagedFrames(event, frames) {
  const images = event.debug_meta.images;
  const own = images.find((image) => image.code_file === command);
  assert.ok(own, `an image for ${command}`);
  assert.equal(own.code_id, buildId);
  const adjustment = frames.length > 0 ? event.exception.values[0].stacktrace.instruction_addr_adjustment : '';
  frames.forEach((frame, index) => {
    const crashing = index === frames.length - 1;
    const adjust = adjustment === 'all' || (adjustment === 'all_but_first' && !crashing);
    const address = BigInt(frame.instruction_addr) - (adjust ? 1n : 0n);
    const holder = images.find((image) => address >= BigInt(image.image_addr) &&
      address < BigInt(image.image_addr) + BigInt(image.image_size));
    assert.ok(holder, `an image holds ${frame.instruction_addr}`);
    assert.equal(frame.package, holder.code_file, `package of ${JSON.stringify(frame)}`);
    if (frame.package === command) {
      assert.ok(frame.function, `a name for the command's frame ${frame.instruction_addr}`);
    }
    const runtime = /^(std::|__cxxabiv1::|__gnu_cxx::|__cxa_|_Unwind_|__gxx_|_start$|__libc_)/;
    const expectInApp = frame.package === command && !runtime.test(frame.function);
    assert.equal(frame.in_app, expectInApp, `in_app of ${JSON.stringify(frame)}`);
  });
  assert.ok(frames.some((frame) => frame.function === 'main' && frame.in_app), 'main, in-app');
  assert.ok(frames.some((frame) => frame.function === '_start' && !frame.in_app),
    '_start, not in-app');
  assert.ok(!frames.some((frame) => frame.function?.startsWith('reporter::')),
    'no frame of the reporter');
}

function assertContexts(event) {
  const { os: system, device } = event.contexts;
  assert.equal(system.name, 'Linux');
  assert.ok(os.release().startsWith(system.version), `${system.version} begins ${os.release()}`);
  assert.match(system.version, /^\d+(\.\d+)*$/);
  assert.ok(system.kernel_version.includes(os.release()));
  assert.equal(device.arch, os.machine());
}

test('a sent SIGSEGV: a report with names and no fault address, then the signal ends the run',
  async () => {
    const run = await startWaitingRun();
    process.kill(run.pid, 'SIGSEGV');
    const result = await run.end();
    assert.equal(result.code, null);
    assert.equal(result.signal, 'SIGSEGV');
    const event = onlyReport(result.requests);
    const [exception] = event.exception.values;
    assert.equal(exception.type, 'SIGSEGV');
    assert.deepEqual(exception.mechanism.meta.signal,
      { name: 'SIGSEGV', number: 11, code: 0, code_name: 'SI_USER' });
    assert.equal(exception.mechanism.data, undefined, 'no fault address for a sent signal');
    assert.equal(exception.stacktrace.instruction_addr_adjustment, 'all_but_first');
    const frames = exception.stacktrace.frames;
    assertPackagedFrames(event, frames);
    assertContexts(event);
    // The run waits inside the C library's sleep, called from the command's own code.
    assert.notEqual(frames.at(-1).package, command);
    const innermostOwn = frames.findLast((frame) => frame.in_app);
    assert.match(innermostOwn.function, /^(et|yaml)::/);
  });

// gdb pops the frames of the C library's sleep and has the command's function that called it
// call a throwing function of the C++ runtime instead, as if that call had been written there.
const makeItThrow = `
import gdb
frame = gdb.newest_frame()
while frame.older() is not None and gdb.solib_name(frame.older().pc()) is not None:
    frame = frame.older()
caller = frame.older()
print("throw site:", caller.name())
frame.select()
gdb.execute("return")
thrower = int(gdb.parse_and_eval("(long)&'std::__throw_bad_alloc()'"))
gdb.execute("set $sp = $sp - 8")
gdb.execute("set *(unsigned long *)$sp = $pc")
gdb.execute("set $pc = %d" % thrower)
# Not back into the interrupted sleep: the kernel would restart it, two bytes before the new pc.
gdb.execute("set $orig_rax = -1")
gdb.execute("detach")
`;

test('an exception thrown in the command: the throw site is the innermost in-app frame',
  async () => {
    const run = await startWaitingRun();
    const script = path.join(os.tmpdir(), `throw-${process.pid}.py`);
    fs.writeFileSync(script, makeItThrow);
    let gdbOutput;
    try {
      gdbOutput = execFileSync('gdb', ['-nx', '-batch', '-p', String(run.pid),
        '-ex', 'set confirm off', '-ex', `source ${script}`],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
    } finally {
      fs.rmSync(script, { force: true });
    }
    const throwSite = gdbOutput.match(/^throw site: (.+)$/m)?.[1];
    assert.ok(throwSite, `gdb named the throw site: ${gdbOutput}`);
    const result = await run.end();
    assert.equal(result.signal, 'SIGABRT');
    assert.match(result.stderr, /terminate called after throwing an instance of 'std::bad_alloc'/);
    const event = onlyReport(result.requests);
    const [exception] = event.exception.values;
    assert.equal(exception.type, 'std::bad_alloc');
    assert.equal(exception.stacktrace.instruction_addr_adjustment, 'all');
    const frames = exception.stacktrace.frames;
    assertPackagedFrames(event, frames);
    // The frames inside of it are the runtime's throw and terminate, none in-app.
    const innermostOwn = frames.findLast((frame) => frame.in_app);
    assert.equal(innermostOwn.function, throwSite);
    const inside = frames.slice(frames.indexOf(innermostOwn) + 1);
    assert.ok(inside.some((frame) => frame.function === '__cxa_throw'), 'the throw is there');
    assert.ok(inside.some((frame) => frame.function === 'std::terminate()'));
    assert.ok(inside.every((frame) => !frame.in_app && frame.package === command));
  });
