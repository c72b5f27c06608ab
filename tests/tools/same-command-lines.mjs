// Runs the three programs of two builds on the same command lines and compares what a user gets:
// standard output, standard error and the exit status. For a change to how command lines are read
// that must not change behaviour, every command line must come out the same.
//
//   node tests/tools/same-command-lines.mjs OLD_BUILD_DIR NEW_BUILD_DIR [--random N]
//
// The command lines are every one of up to two arguments drawn from a list of awkward ones (flags
// with and without values, "=" forms, groups, unknown flags, "--", empty and quoted texts...) and
// N more (default 3000) of three to five, drawn with a fixed seed. They run in an empty directory,
// so no configuration file or report exists and no program gets past its start-up. The version
// text (it names the commit) and the build directories are masked before comparing. Prints the
// first differences and their count; exits 1 when any differs.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const args = process.argv.slice(2);
const randomAt = args.indexOf('--random');
const random = randomAt < 0 ? 3000 : Number(args.splice(randomAt, 2)[1]);
if (args.length !== 2) {
  console.error('usage: same-command-lines.mjs OLD_BUILD_DIR NEW_BUILD_DIR [--random N]');
  process.exit(2);
}
const builds = args.map((dir) => path.resolve(dir));

const TOKENS = [
  '-h', '--help', '-v', '--version', '-c', '--config', '-cx', '-c=x', '-c=', '--config=',
  '--config=x', '-o', '-ox', '-o=x', '-o=', '--output', '--output=', '--output=x',
  '--price-per-million', '--price-per-million=1', '--price-per-million=x', '--price-per-million=',
  '--price-per-million=-0', '0.5', '1e3', '-1', 'x', 'y', '', '-', '--', '-x', '--x', '-hx', '-h=x',
  '--help=x', '--version=x', '-vc', '-vcx', '-cv', '-\u00e9', '-\u00e9x', '"q"', '"bad', '-c"a"',
  '--=x', '---', '-v=1', '--outputx', '--conf',
];

// A fixed-seed generator, so that two runs try the same command lines.
let seed = 7;
const next = (n) => {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed % n;
};

const lines = [[]];
for (const a of TOKENS) lines.push([a]);
for (const a of TOKENS) for (const b of TOKENS) lines.push([a, b]);
for (let i = 0; i < random; i++) {
  const length = 3 + next(3);
  lines.push(Array.from({ length }, () => TOKENS[next(TOKENS.length)]));
}

const cwd = fs.mkdtempSync(path.join(os.tmpdir(), 'same-command-lines-'));
const mask = (text) =>
  builds.reduce((t, dir) => t.split(dir).join('@'), text).replace(/\d+\.\d+\.\d+-[0-9a-f]+(-dirty)?/g, 'VERSION');

function run(bin, argv) {
  return new Promise((resolve, reject) => {
    const child = spawn(bin, argv, { cwd, env: { PATH: process.env.PATH, HOME: cwd }, stdio: ['ignore', 'pipe', 'pipe'] });
    const out = [];
    const err = [];
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => err.push(d));
    child.on('error', reject);
    child.on('close', (status, signal) =>
      resolve(JSON.stringify({ status, signal, stdout: mask(Buffer.concat(out).toString()), stderr: mask(Buffer.concat(err).toString()) })),
    );
  });
}

const jobs = [];
for (const program of ['quorlet', 'quorlet-merge', 'quorlet-plan']) for (const line of lines) jobs.push({ program, line });
let differ = 0;
let at = 0;
async function worker() {
  while (at < jobs.length) {
    const { program, line } = jobs[at++];
    const [old, now] = await Promise.all(builds.map((dir) => run(path.join(dir, program), line)));
    if (old !== now && ++differ <= 15) console.log(`DIFFERS ${program} ${JSON.stringify(line)}\n  old: ${old}\n  new: ${now}`);
  }
}
await Promise.all(Array.from({ length: 4 }, worker));
fs.rmSync(cwd, { recursive: true, force: true });
console.log(`${jobs.length} command lines, ${differ} differ`);
process.exit(differ ? 1 : 0);
