// Runs a crasher program and reports how it ended: exit code or signal, its output, and the
// time from its "crashing" line to its exit.
import { spawn } from 'node:child_process';

// The environment without the variables that the reporter reads, plus `extra`.
export function cleanEnv(extra = {}) {
  const env = { ...process.env };
  for (const name of ['SENTRY_DSN', 'SENTRY_RELEASE', 'SENTRY_ENVIRONMENT', 'HTTPS_PROXY',
    'https_proxy', 'NO_PROXY', 'no_proxy', 'HTTP_PROXY', 'http_proxy', 'ALL_PROXY', 'all_proxy']) {
    delete env[name];
  }
  return { ...env, ...extra };
}

export function runCrasher(program, mode, { env = cleanEnv(), timeoutMs = 20000 } = {}) {
  return new Promise((resolve, reject) => {
    const started = performance.now();
    let crashedAt;
    let stdout = '';
    let stderr = '';
    const child = spawn(program, [mode], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      if (crashedAt === undefined && stdout.includes('crashing\n')) crashedAt = performance.now();
    });
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    child.on('error', reject);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      const ended = performance.now();
      resolve({
        code,
        signal,
        stdout,
        stderr,
        totalMs: ended - started,
        crashToExitMs: crashedAt === undefined ? undefined : ended - crashedAt,
      });
    });
  });
}
