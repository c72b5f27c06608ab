// Checkpoints and resume: a check killed with SIGKILL (once in the table's pass, once in its
// index's) and resumed each time ends with the same findings, each once, and the same summaries
// as a check that was never interrupted; so does one stopped by SIGINT. A checkpoint taken with
// other settings is refused before the output directory is touched.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { createPair, dropPair, uniqueName } from './lib/ddb.mjs';
import { runCheck } from './lib/check.mjs';
import { runQuorlet, messages } from './lib/binary.mjs';
import { makeWorkDir, removeWorkDir, writeConfig } from './lib/config.mjs';
import { readReport } from './lib/report.mjs';

const COUNT = 300;
const name = uniqueName('resume');
const keyText = (i) => `k${String(i).padStart(4, '0')}`;

before(async () => {
  const source = [];
  const target = [];
  for (let i = 0; i < COUNT; i++) {
    const item = { id: { S: keyText(i) }, sk: { N: '1' }, n: { N: String(i) }, by: { S: `b${i % 11}` } };
    source.push(item);
    if (i % 10 === 3) continue; // missing in the target
    target.push(i % 7 === 0 ? { ...item, n: { N: String(i + 1) } } : item);
  }
  const shape = { name, pk: ['id', 'S'], sk: ['sk', 'N'], lsis: [{ name: 'byBy', sk: ['by', 'S'] }] };
  await createPair(shape, source, target);
});
after(() => dropPair(name));

const isSummary = (r) => r.value.type.endsWith('_summary');
const findings = (report) => report.records.filter((r) => !isSummary(r)).map((r) => r.masked).sort();
const summaries = (report) =>
  report.records.filter(isSummary).map((r) => ({ type: r.value.type, index: r.value.index_name, summary: r.value.summary }));

// Slow enough (pages of 5 items, a few a second) that checkpoints are taken in both passes; the
// lookups go in batches, so that the index's one lookup at a time keeps up with its scan.
const SLOW = {
  scan_parallel: 2,
  check_parallel: 4,
  qps_full: 4,
  qps_full_batch_num: 5,
  lookup_batch_size: 10,
  resume: true,
  repair_output: 'repair.jsonl',
};

let reference;
async function referenceRun() {
  if (!reference) {
    const run = await runCheck({ sourceTable: name, top: { scan_parallel: 2, check_parallel: 4, qps_full_batch_num: 5, repair_output: 'repair.jsonl' } }, { keep: true });
    assert.equal(run.status, 0, run.stdout + run.stderr);
    reference = {
      findings: findings(run.report),
      summaries: summaries(run.report),
      repair: readFileSync(path.join(run.workDir, 'out', 'repair.jsonl'), 'utf8').split('\n').filter(Boolean).sort(),
    };
    removeWorkDir(run.workDir);
    // 30 missing and 39 differing (the 43 multiples of 7 but 63, 133, 203 and 273, which are
    // missing), in the table and in its index.
    assert.equal(reference.findings.length, 2 * (30 + 39));
  }
  return reference;
}

function runMerge(args, cwd) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.env.QUORLET_MERGE_BIN, args, { cwd, env: { PATH: process.env.PATH }, stdio: ['ignore', 'pipe', 'pipe'] });
    const out = [];
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => out.push(d));
    child.on('error', reject);
    child.on('close', (status) => resolve({ status, output: Buffer.concat(out).toString('utf8') }));
  });
}

function checkpointOf(workDir) {
  const file = path.join(workDir, 'out', 'checkpoint.json');
  if (!existsSync(file)) return undefined;
  return JSON.parse(readFileSync(file, 'utf8'));
}

// Starts quorlet in `workDir` and resolves with its child process and a promise of its end.
function start(workDir, env = {}) {
  const child = spawn(process.env.QUORLET_BIN, [], { cwd: workDir, env: { PATH: process.env.PATH, TZ: 'UTC', ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  const out = [];
  const err = [];
  child.stdout.on('data', (d) => out.push(d));
  child.stderr.on('data', (d) => err.push(d));
  const done = new Promise((resolve) =>
    child.on('close', (status, signal) =>
      resolve({ status, signal, stdout: Buffer.concat(out).toString('utf8'), stderr: Buffer.concat(err).toString('utf8') }),
    ),
  );
  return { child, done };
}

// Polls the checkpoint until `ready` holds for it (or the run ends first: a failure).
async function waitForCheckpoint(workDir, done, ready) {
  let ended = false;
  done.then(() => (ended = true));
  for (;;) {
    let checkpoint;
    try {
      checkpoint = checkpointOf(workDir);
    } catch {
      checkpoint = undefined; // never half-written: but tolerate a read that races the rename
    }
    if (checkpoint && ready(checkpoint)) return checkpoint;
    assert.ok(!ended, 'the run ended before the checkpoint was reached');
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Polls the output directory's lock file until it names `run` (or the run ends first: a failure).
async function waitForLockOf(workDir, run) {
  let ended = false;
  run.done.then(() => (ended = true));
  const file = path.join(workDir, 'out', '.quorlet.lock');
  for (;;) {
    if (existsSync(file) && readFileSync(file, 'utf8') === `${run.child.pid}\n`) return;
    assert.ok(!ended, 'the run ended before it held the lock');
    await new Promise((r) => setTimeout(r, 50));
  }
}

const midPass = (pass) => (c) => c.pass === pass && c.segments.some((s) => s.start_key || s.done) && c.counts.compared > 0;

async function assertSameAsReference(workDir, last) {
  const ref = await referenceRun();
  assert.equal(last.status, 0, last.stdout + last.stderr);
  assert.equal(last.stderr, '');
  const report = readReport(path.join(workDir, 'out', 'report.json'));
  assert.equal(report.closed, true);
  assert.deepEqual(findings(report), ref.findings);
  assert.deepEqual(summaries(report), ref.summaries);
  const repair = readFileSync(path.join(workDir, 'out', 'repair.jsonl'), 'utf8').split('\n').filter(Boolean).sort();
  assert.deepEqual(repair, ref.repair);
  // A run that went through leaves no checkpoint: the next one starts afresh; nor its lock.
  assert.equal(checkpointOf(workDir), undefined);
  assert.equal(existsSync(path.join(workDir, 'out', '.quorlet.lock')), false);
}

test('killed with SIGKILL in the table pass and again in the index pass, resumed: every finding once', async () => {
  const workDir = makeWorkDir();
  try {
    writeConfig(workDir, { sourceTable: name, top: SLOW });
    const first = start(workDir);
    const atTable = await waitForCheckpoint(workDir, first.done, midPass(0));
    first.child.kill('SIGKILL');
    assert.equal((await first.done).signal, 'SIGKILL');
    assert.ok(atTable.counts.compared < COUNT);

    const second = start(workDir);
    // The resumed run takes over the lock the killed one left, and a third run on the same
    // directory is refused at once, naming it, without touching anything.
    await waitForLockOf(workDir, second);
    const refused = await runQuorlet({ cwd: workDir });
    assert.deepEqual(refused, {
      status: 2,
      signal: null,
      stdout: `output directory[out] is in use by another run (pid ${second.child.pid})\n`,
      stderr: '',
    });
    assert.deepEqual(readdirSync(workDir).sort(), ['config.toml', 'out']);
    const atIndex = await waitForCheckpoint(workDir, second.done, midPass(1));
    second.child.kill('SIGKILL');
    const killed = await second.done;
    assert.equal(killed.signal, 'SIGKILL');
    assert.ok(messages(killed.stdout, 'INFO').some((m) => m.startsWith('Resuming from checkpoint[out/checkpoint.json]: ')), killed.stdout);
    assert.deepEqual(atIndex.indexes, ['byBy']);
    assert.ok(atIndex.table_counts.compared === COUNT, JSON.stringify(atIndex));

    const third = start(workDir);
    const last = await third.done;
    assert.ok(messages(last.stdout, 'INFO').includes(`documentChecker[0] with baseTable[${name}] peerTable[${name}] table already checked, resumed after it`), last.stdout);
    await assertSameAsReference(workDir, last);
  } finally {
    removeWorkDir(workDir);
  }
});

test('a worker of a sliced check killed and resumed: the merged report equals one run of the whole check', async () => {
  const dirs = [makeWorkDir(), makeWorkDir()];
  try {
    const top = { ...SLOW, worker_count: 2, scan_parallel: 1 };
    for (const dir of dirs) writeConfig(dir, { sourceTable: name, top });
    const worker = (i) => start(dirs[i], { JOB_COMPLETION_INDEX: String(i) });
    const other = worker(1);
    const first = worker(0);
    await waitForCheckpoint(dirs[0], first.done, midPass(0));
    first.child.kill('SIGKILL');
    await first.done;
    const resumed = await worker(0).done;
    assert.equal(resumed.status, 0, resumed.stdout + resumed.stderr);
    const finished = await other.done;
    assert.equal(finished.status, 0, finished.stdout + finished.stderr);

    const out = path.join(dirs[0], 'merged.json');
    const merged = await runMerge(['-o', out, ...dirs.map((d) => path.join(d, 'out', 'report.json'))], dirs[0]);
    assert.equal(merged.status, 3, merged.output);
    const ref = await referenceRun();
    const report = readReport(out);
    assert.deepEqual(findings(report), ref.findings);
    assert.deepEqual(summaries(report), ref.summaries);
  } finally {
    for (const dir of dirs) removeWorkDir(dir);
  }
});

test('SIGINT: status 130 and an interrupted summary; resumed, the same result as one run', async () => {
  const workDir = makeWorkDir();
  try {
    writeConfig(workDir, { sourceTable: name, top: SLOW });
    const first = start(workDir);
    await waitForCheckpoint(workDir, first.done, midPass(0));
    first.child.kill('SIGINT');
    const stopped = await first.done;
    assert.equal(stopped.status, 130, stopped.stdout + stopped.stderr);
    const cut = readReport(path.join(workDir, 'out', 'report.json'));
    assert.equal(cut.closed, true);
    const last = cut.records.at(-1).value;
    assert.equal(last.type, 'table_summary');
    assert.equal(last.summary.interrupted, true);
    // The interrupted summary counts exactly the findings in the report.
    const count = (type) => cut.records.filter((r) => r.value.type === type).length;
    assert.equal(last.summary.diff, count('item_diff'));
    assert.equal(last.summary.missing, count('item_missing_in_peer'));
    // The final checkpoint stays, and records what the summary counts.
    assert.deepEqual(checkpointOf(workDir).counts, { compared: last.summary.compared, diff: last.summary.diff, missing: last.summary.missing, error: 0 });

    const resumed = start(workDir);
    await assertSameAsReference(workDir, await resumed.done);
  } finally {
    removeWorkDir(workDir);
  }
});

test('a checkpoint taken with other settings is refused, and the output directory is left as it is', async () => {
  const workDir = makeWorkDir();
  try {
    writeConfig(workDir, { sourceTable: name, top: SLOW });
    const first = start(workDir);
    await waitForCheckpoint(workDir, first.done, midPass(0));
    first.child.kill('SIGKILL');
    await first.done;
    const before = readFileSync(path.join(workDir, 'out', 'checkpoint.json'), 'utf8');

    writeConfig(workDir, { sourceTable: name, top: { ...SLOW, check_mode: 'target' } });
    const refused = await runQuorlet({ cwd: workDir });
    assert.equal(refused.status, 2, refused.stdout + refused.stderr);
    assert.ok(
      refused.stdout.includes(
        'resume failed: checkpoint[out/checkpoint.json] was taken with other settings (check_mode was source, is target); restore them, or move the output directory away to start afresh',
      ),
      refused.stdout,
    );
    assert.equal(readFileSync(path.join(workDir, 'out', 'checkpoint.json'), 'utf8'), before);
  } finally {
    removeWorkDir(workDir);
  }
});

test('resume without a checkpoint starts afresh, moving the old output aside', async () => {
  const run = await runCheck({ sourceTable: name, top: { resume: true, scan_parallel: 2 } }, { keep: true });
  try {
    assert.equal(run.status, 0, run.stdout + run.stderr);
    assert.equal(run.report.closed, true);
    assert.ok(!run.info.some((m) => m.startsWith('Resuming')), run.stdout);
    assert.equal(checkpointOf(run.workDir), undefined);
  } finally {
    removeWorkDir(run.workDir);
  }
});
