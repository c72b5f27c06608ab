// Read-unit limits at their edges: the first reads of a side are paced like the rest, a stop does
// not wait for read units, an endpoint that does not say what its reads consumed is named and
// paced by DynamoDB's rules, and a resume may not turn the counting of read units on or off.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { DeleteItemCommand, ScanCommand } from '@aws-sdk/client-dynamodb';
import { client, createPair, dropPair, uniqueName, DDB_ENDPOINT, SOURCE_KEY, TARGET_KEY } from './lib/ddb.mjs';
import { startFaultServer } from './lib/fault.mjs';
import { runCheck } from './lib/check.mjs';
import { logLines, messages, runQuorlet } from './lib/binary.mjs';
import { makeWorkDir, removeWorkDir, writeConfig } from './lib/config.mjs';
import { readReport } from './lib/report.mjs';

// Large items, so that one Scan page costs more than a second's worth of the limits below; as
// many in each of 4 segments, so that every segment's one page costs the same.
const big = uniqueName('units_big');
const BIG_COUNT = 200;
const SEGMENTS = 4;
// Small ones, for lookups.
const small = uniqueName('units_small');
const SMALL_COUNT = 240;

before(async () => {
  const items = [];
  for (let i = 0; i < BIG_COUNT; i++) items.push({ id: { S: `b${i}` }, pad: { S: 'x'.repeat(6000) } });
  await createPair({ name: big, pk: ['id', 'S'] }, items, items);
  const segments = [];
  for (let segment = 0; segment < SEGMENTS; segment++) {
    const page = await client(SOURCE_KEY).send(new ScanCommand({ TableName: big, Segment: segment, TotalSegments: SEGMENTS, ProjectionExpression: 'id' }));
    segments.push(page.Items.map((item) => item.id));
  }
  const least = Math.min(...segments.map((keys) => keys.length));
  for (const keys of segments) {
    for (const id of keys.slice(least)) {
      for (const key of [SOURCE_KEY, TARGET_KEY]) await client(key).send(new DeleteItemCommand({ TableName: big, Key: { id } }));
    }
  }
  const smallItems = [];
  for (let i = 0; i < SMALL_COUNT; i++) smallItems.push({ id: { S: `s${i}` }, v: { N: String(i) } });
  await createPair({ name: small, pk: ['id', 'S'] }, smallItems, smallItems);
});
after(async () => {
  await dropPair(big);
  await dropPair(small);
});

// What one full scan of `name` in `segments` segments of pages of up to `limit` items costs.
async function scanUnits(name, segments, limit) {
  let units = 0;
  for (let segment = 0; segment < segments; segment++) {
    let start;
    do {
      const page = await client(SOURCE_KEY).send(
        new ScanCommand({ TableName: name, Segment: segment, TotalSegments: segments, Limit: limit, ReturnConsumedCapacity: 'TOTAL', ExclusiveStartKey: start }),
      );
      units += page.ConsumedCapacity.CapacityUnits;
      start = page.LastEvaluatedKey;
    } while (start);
  }
  return units;
}

// The seconds from the run's first console line to its last, by their HH:MM:SS stamps: at most a
// second less than the time they are apart.
function consoleSeconds(stdout) {
  const times = logLines(stdout)
    .filter((l) => l.time)
    .map((l) => l.time.split(':').reduce((s, part) => s * 60 + Number(part), 0));
  assert.ok(times.length >= 2, stdout);
  const seconds = times.at(-1) - times[0];
  return seconds < 0 ? seconds + 86400 : seconds;
}

// Paced at R units a second over N units, a run takes at least 0.85 N / R from its first request.
function assertPaced(run, units, limit) {
  const seconds = consoleSeconds(run.stdout) + 1;
  assert.ok(seconds >= (0.85 * units) / limit, `${units} units at ${limit} a second in at most ${seconds} s:\n${run.stdout}`);
}

const PAGED = { scan_parallel: SEGMENTS, qps_full_batch_num: 100 };
const LIMIT = 20;

test('the first scan pages of a side are paced by what the first one cost', async () => {
  const run = await runCheck({ sourceTable: big, top: PAGED, source: { max_read_units: LIMIT } });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  const summary = run.report.records.find((r) => r.value.type === 'table_summary').value;
  const units = summary.read_units.source;
  // Four pages, each more than a second's worth of the limit.
  assert.equal(units, await scanUnits(big, SEGMENTS, 100));
  assert.ok(units > SEGMENTS * LIMIT, `${units}`);
  assertPaced(run, units, LIMIT);
});

test('an endpoint that does not report consumed capacity is named, and paced by the rules', async () => {
  const fault = await startFaultServer(DDB_ENDPOINT);
  try {
    await fault.addRules([{ op: '*', action: 'merge', merge: { ConsumedCapacity: null } }]);
    const run = await runCheck({
      sourceTable: big,
      top: PAGED,
      source: { endpoint_url: fault.url, max_read_units: LIMIT },
      target: { endpoint_url: fault.url },
    });
    assert.equal(run.status, 0, run.stdout + run.stderr);
    assert.deepEqual(
      run.warnings.filter((m) => m.includes('consumed capacity')),
      [
        `source endpoint[${fault.url}/] reports no consumed capacity: its read units are counted as 0, and max_read_units paces its reads by what DynamoDB's rules charge for the items they return`,
        `target endpoint[${fault.url}/] reports no consumed capacity: its read units are counted as 0`,
      ],
    );
    assert.ok(run.info.includes('Read units: source=0.0, target=0.0'), run.stdout);
    // Paced by what the same pages cost where they are reported.
    assertPaced(run, await scanUnits(big, SEGMENTS, 100), LIMIT);
  } finally {
    await fault.stop();
  }
});

// Starts quorlet in `workDir`; resolves with the child and a promise of its end once `marker` is
// on its console.
async function startUntil(workDir, marker) {
  const child = spawn(process.env.QUORLET_BIN, [], { cwd: workDir, env: { PATH: process.env.PATH, TZ: 'UTC' }, stdio: ['ignore', 'pipe', 'pipe'] });
  const out = [];
  const err = [];
  let seen;
  const reached = new Promise((resolve) => (seen = resolve));
  child.stdout.on('data', (d) => {
    out.push(d);
    if (Buffer.concat(out).toString('utf8').includes(marker)) seen();
  });
  child.stderr.on('data', (d) => err.push(d));
  // Generous: a stop that waited for its read units would take minutes.
  const timer = setTimeout(() => child.kill('SIGKILL'), 60000);
  const done = new Promise((resolve) =>
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      seen();
      resolve({ status, signal, stdout: Buffer.concat(out).toString('utf8'), stderr: Buffer.concat(err).toString('utf8') });
    }),
  );
  await reached;
  return { child, done };
}

test('SIGTERM ends a run whose lookups wait for read units', async () => {
  const workDir = makeWorkDir();
  try {
    // 64 lookups of half a unit out at 0.25 units a second: two minutes of waiting.
    writeConfig(workDir, { sourceTable: small, top: { check_parallel: 64, qps_full_batch_num: 100 }, target: { max_read_units: 0.25 } });
    const { child, done } = await startUntil(workDir, 'runBaseMode');
    await new Promise((r) => setTimeout(r, 1500));
    child.kill('SIGTERM');
    const run = await done;
    assert.equal(run.status, 143, `${run.signal}\n${run.stdout}${run.stderr}`);
    assert.ok(messages(run.stdout, 'WARN').some((m) => m.startsWith('Check interrupted by SIGTERM')), run.stdout);
    const report = readReport(path.join(workDir, 'out', 'report.json'));
    assert.equal(report.closed, true);
    const last = report.records.at(-1).value;
    assert.equal(last.type, 'table_summary');
    assert.equal(last.summary.interrupted, true);
    assert.ok(last.summary.compared < SMALL_COUNT, `compared ${last.summary.compared}`);
  } finally {
    removeWorkDir(workDir);
  }
});

function checkpointOf(workDir) {
  const file = path.join(workDir, 'out', 'checkpoint.json');
  if (!existsSync(file)) return undefined;
  try {
    return JSON.parse(readFileSync(file, 'utf8'));
  } catch {
    return undefined; // a read that races the rename
  }
}

// Slow enough that a SIGKILL finds the table pass in its middle.
const SLOW = { resume: true, scan_parallel: 1, check_parallel: 2, qps_full: 4, qps_full_batch_num: 5 };

test('a resume that would turn the counting of read units on or off is refused', async () => {
  const refusal = (was, is) =>
    `resume failed: checkpoint[out/checkpoint.json] was taken with other settings (read_units was ${was}, is ${is}); restore them, or move the output directory away to start afresh`;
  for (const [first, then, text] of [
    [{ max_read_units: 100 }, {}, refusal('counted', 'not set')],
    [{}, { max_read_units: 100 }, refusal('not set', 'counted')],
  ]) {
    const workDir = makeWorkDir();
    try {
      writeConfig(workDir, { sourceTable: small, top: SLOW, target: first });
      const { child, done } = await startUntil(workDir, 'runBaseMode');
      let ended = false;
      done.then(() => (ended = true));
      while (!(checkpointOf(workDir)?.counts?.compared > 0)) {
        assert.ok(!ended, 'the run ended before its checkpoint');
        await new Promise((r) => setTimeout(r, 100));
      }
      child.kill('SIGKILL');
      assert.equal((await done).signal, 'SIGKILL');
      const before = readFileSync(path.join(workDir, 'out', 'checkpoint.json'), 'utf8');
      writeConfig(workDir, { sourceTable: small, top: SLOW, target: then });
      const refused = await runQuorlet({ cwd: workDir });
      assert.equal(refused.status, 2, refused.stdout + refused.stderr);
      assert.ok(refused.stdout.includes(text), refused.stdout);
      assert.equal(readFileSync(path.join(workDir, 'out', 'checkpoint.json'), 'utf8'), before);
      // Another limit counts as the first did: the resume goes on, and counts every unit.
      if (first.max_read_units) {
        writeConfig(workDir, { sourceTable: small, top: { ...SLOW, qps_full: 1000 }, target: { max_read_units: 200 } });
        const resumed = await runQuorlet({ cwd: workDir });
        assert.equal(resumed.status, 0, resumed.stdout + resumed.stderr);
        const report = readReport(path.join(workDir, 'out', 'report.json'));
        const summary = report.records.find((r) => r.value.type === 'table_summary').value;
        assert.equal(summary.summary.compared, SMALL_COUNT);
        // What was read before the kill and after it: pages left open are read again.
        assert.ok(summary.read_units.target >= SMALL_COUNT * 0.5, JSON.stringify(summary));
      }
    } finally {
      removeWorkDir(workDir);
    }
  }
});
