// A check split among four workers, each run as a process of its own on its slice, and merged by
// the real quorlet-merge: the same findings, each once, and the same counters as one run of the
// whole check. The table has a local secondary index, which is sliced too.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { createPair, dropPair, uniqueName } from './lib/ddb.mjs';
import { runCheck } from './lib/check.mjs';
import { readReport } from './lib/report.mjs';

const MERGE_BIN = process.env.QUORLET_MERGE_BIN;
if (!MERGE_BIN) throw new Error('QUORLET_MERGE_BIN is not set (run the tests through ctest)');

const COUNT = 400;
const name = uniqueName('slices');
const keyText = (i) => `k${String(i).padStart(4, '0')}`;

before(async () => {
  const source = [];
  const target = [];
  for (let i = 0; i < COUNT; i++) {
    const item = { id: { S: keyText(i) }, sk: { N: '1' }, n: { N: String(i) }, by: { S: `b${i % 13}` } };
    source.push(item);
    if (i % 10 === 3) continue; // missing in the target
    target.push(i % 7 === 0 ? { ...item, n: { N: String(i + 1) } } : item);
  }
  const shape = { name, pk: ['id', 'S'], sk: ['sk', 'N'], lsis: [{ name: 'byBy', sk: ['by', 'S'] }] };
  await createPair(shape, source, target);
});
after(() => dropPair(name));

function runMerge(args, cwd) {
  return new Promise((resolve, reject) => {
    const child = spawn(MERGE_BIN, args, { cwd, env: { PATH: process.env.PATH }, stdio: ['ignore', 'pipe', 'pipe'] });
    const out = [];
    const err = [];
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => err.push(d));
    child.on('error', reject);
    child.on('close', (status) =>
      resolve({ status, stdout: Buffer.concat(out).toString('utf8'), stderr: Buffer.concat(err).toString('utf8') }),
    );
  });
}

const isSummary = (r) => r.value.type.endsWith('_summary');
const findings = (report) => report.records.filter((r) => !isSummary(r)).map((r) => r.masked).sort();
const summaries = (report) =>
  report.records.filter(isSummary).map((r) => ({ type: r.value.type, index: r.value.index_name, summary: r.value.summary }));

test('four workers merged equal one run of the whole check', async () => {
  const top = { scan_parallel: 2, check_parallel: 4, qps_full_batch_num: 25 };
  const whole = await runCheck({ sourceTable: name, top });
  assert.equal(whole.status, 0, whole.stdout + whole.stderr);
  const wholeFindings = findings(whole.report);
  // 40 missing and 53 differing (the 58 multiples of 7 but 63, 133, 203, 273 and 343, which are
  // missing), in the table and in its index.
  assert.equal(wholeFindings.length, 2 * (40 + 53));
  assert.equal(whole.report.meta.worker_count, undefined);

  const workers = [];
  try {
    for (let i = 0; i < 4; i++) {
      // The index comes from the scheduler's variable, as in a Kubernetes Indexed Job.
      const run = await runCheck({ sourceTable: name, top: { ...top, worker_count: 4 } }, { keep: true, env: { JOB_COMPLETION_INDEX: String(i) } });
      workers.push(run);
      assert.equal(run.status, 0, run.stdout + run.stderr);
      assert.equal(run.report.closed, true);
      const { worker_count, worker_index, total_segments } = run.report.meta;
      assert.deepEqual({ worker_count, worker_index, total_segments }, { worker_count: 4, worker_index: i, total_segments: 8 });
      assert.ok(run.info.includes(`Slice: worker_index=${i} of worker_count=4, 2 of total_segments=8`), run.stdout);
    }
    // Every item is compared by exactly one worker.
    const compared = workers.map((w) => w.report.records.find((r) => r.value.type === 'table_summary').value.summary.compared);
    assert.equal(compared.reduce((a, b) => a + b, 0), COUNT);

    const out = path.join(workers[0].workDir, 'merged.json');
    const merged = await runMerge(['-o', out, ...workers.map((w) => path.join(w.workDir, 'out', 'report.json')).reverse()], workers[0].workDir);
    assert.equal(merged.status, 3, merged.stdout + merged.stderr);
    const report = readReport(out);
    assert.equal(report.closed, true);
    assert.deepEqual(findings(report), wholeFindings);
    assert.deepEqual(summaries(report), summaries(whole.report));
  } finally {
    for (const w of workers) (await import('./lib/config.mjs')).removeWorkDir(w.workDir);
  }
});

// Starts quorlet in a working directory of its own and resolves once a console line holds
// `marker`; `done` then resolves to { status, signal, stdout, stderr } when the process ends.
async function startUntil(options, marker) {
  const { makeWorkDir, writeConfig } = await import('./lib/config.mjs');
  const workDir = makeWorkDir();
  writeConfig(workDir, options);
  const child = spawn(process.env.QUORLET_BIN, [], {
    cwd: workDir,
    env: { PATH: process.env.PATH, TZ: 'UTC' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const out = [];
  const err = [];
  let seen;
  const reached = new Promise((resolve) => (seen = resolve));
  child.stdout.on('data', (d) => {
    out.push(d);
    if (Buffer.concat(out).toString('utf8').includes(marker)) seen();
  });
  child.stderr.on('data', (d) => err.push(d));
  const done = new Promise((resolve) =>
    child.on('close', (status, signal) => {
      seen();
      resolve({ status, signal, stdout: Buffer.concat(out).toString('utf8'), stderr: Buffer.concat(err).toString('utf8') });
    }),
  );
  await reached;
  return { child, done, workDir };
}

for (const [signal, status] of [
  ['SIGINT', 130],
  ['SIGTERM', 143],
]) {
  test(`${signal} mid-check: a closed report with an interrupted summary, status ${status}`, async () => {
    const { messages } = await import('./lib/binary.mjs');
    const { removeWorkDir } = await import('./lib/config.mjs');
    // Slow enough (a few pages of 5 items a second) that the check is in its middle.
    const top = { scan_parallel: 1, check_parallel: 2, qps_full: 4, qps_full_batch_num: 5 };
    const { child, done, workDir } = await startUntil({ sourceTable: name, top }, 'runBaseMode');
    try {
      child.kill(signal);
      const run = await done;
      assert.equal(run.status, status, run.stdout + run.stderr);
      assert.equal(run.stderr, '');
      assert.deepEqual(messages(run.stdout, 'WARN'), [
        `table[${name}] base count[${COUNT}] != peer count[${COUNT - 40}]`,
        `Check interrupted by ${signal}: the report is complete up to here, its summaries marked "interrupted": true; run the check again to cover the rest`,
      ]);
      assert.ok(!messages(run.stdout, 'INFO').some((m) => m.startsWith('Check completed')), run.stdout);
      const report = readReport(path.join(workDir, 'out', 'report.json'));
      assert.equal(report.closed, true);
      const last = report.records.at(-1).value;
      assert.equal(last.type, 'table_summary');
      assert.equal(last.summary.interrupted, true);
      assert.ok(last.summary.compared < COUNT, `compared ${last.summary.compared}`);
      assert.deepEqual(Object.keys(last.summary), ['compared', 'diff', 'missing', 'error', 'interrupted']);
      // The counters are those of the findings recorded.
      const count = (type) => report.records.filter((r) => r.value.type === type).length;
      assert.equal(last.summary.diff, count('item_diff'));
      assert.equal(last.summary.missing, count('item_missing_in_peer'));
      assert.equal(report.records.filter((r) => r.value.type === 'index_summary').length, 0);
    } finally {
      removeWorkDir(workDir);
    }
  });
}
