// Runs the real quorlet binary and splits its console output into log lines.
import { spawn } from 'node:child_process';

export const QUORLET_BIN = process.env.QUORLET_BIN;
if (!QUORLET_BIN) throw new Error('QUORLET_BIN is not set (run the tests through ctest)');

// Runs quorlet with `args` in `cwd` and resolves to { status, signal, stdout, stderr }.
// Standard input is closed (not a terminal), so the help text is laid out for 80 columns.
// `onSpawn`, when given, is told the child process as soon as it is started.
export function runQuorlet({ args = [], cwd = process.cwd(), env = {}, timeoutMs = 300000, onSpawn } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(QUORLET_BIN, args, {
      cwd,
      env: { PATH: process.env.PATH, TZ: process.env.TZ ?? 'UTC', ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    onSpawn?.(child);
    const out = [];
    const err = [];
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => err.push(d));
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('error', reject);
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      resolve({
        status,
        signal,
        stdout: Buffer.concat(out).toString('utf8'),
        stderr: Buffer.concat(err).toString('utf8'),
      });
    });
  });
}

const ESC = '\x1b';
const COLOURED_LINE = new RegExp(
  `^${ESC}\\[90m(\\d\\d:\\d\\d:\\d\\d)${ESC}\\[0m ((?:${ESC}\\[[0-9;]*m)+)([A-Z]+)${ESC}\\[0m ${ESC}\\[0m(.*)${ESC}\\[0m$`,
);

// Parses the coloured console lines of `stdout`: [{ time, colour, label, message }]. Lines in
// another layout (the default writer's crash line, plain start-up messages) come back as
// { raw } entries.
export function logLines(stdout) {
  return stdout
    .split('\n')
    .filter((line) => line.length > 0)
    .map((line) => {
      const m = COLOURED_LINE.exec(line);
      if (!m) return { raw: line };
      return { time: m[1], colour: m[2], label: m[3], message: m[4] };
    });
}

// The messages of the coloured lines, optionally only those with one label ("INFO", "ERROR"...).
export function messages(stdout, label) {
  return logLines(stdout)
    .filter((l) => l.message !== undefined && (label === undefined || l.label === label))
    .map((l) => l.message);
}
