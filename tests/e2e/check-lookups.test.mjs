// Ways of looking items up: one GetItem per item (the default), BatchGetItem with
// lookup_batch_size, indexes checked as wide as the table with index_parallel, and requests
// driven by several I/O threads a side (io_threads). Every way
// writes the same records and counts on the same tables (with differences, missing items and an
// index), only in another order, and names its setting in the report header.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createPair, dropPair, uniqueName, DDB_ENDPOINT } from './lib/ddb.mjs';
import { startFaultServer } from './lib/fault.mjs';
import { assertHeader, metaFor, tableDesc } from './lib/report.mjs';
import { runCheck, assertAllColoured, assertCompletedRun } from './lib/check.mjs';

const COUNT = 700;
const name = uniqueName('lookups');
const LSIS = [{ name: 'by_c', pk: 'id', sk: 'c' }];

// Twenty partition keys with many sort keys each, so that batches hold keys that share their
// partition key. Every other item is in the index, which projects only v (so w, which it leaves
// out, is not compared there). The target lacks every 7th item and has another v in every other
// 5th.
before(async () => {
  const source = [];
  const target = [];
  for (let i = 0; i < COUNT; i++) {
    const item = { id: { S: `p${i % 20}` }, n: { N: String(i) }, v: { N: String(i * 3) }, w: { S: `w${i}` } };
    if (i % 2 === 0) item.c = { S: `c${i % 11}` };
    source.push(item);
    if (i % 7 === 0) continue;
    target.push(i % 5 === 0 ? { ...item, v: { N: String(i * 3 + 1) } } : item);
  }
  await createPair(
    { name, pk: ['id', 'S'], sk: ['n', 'N'], lsis: [{ name: 'by_c', sk: ['c', 'S'], projection: ['v'] }] },
    source,
    target,
  );
});
after(() => dropPair(name));

let missing = 0;
let diff = 0;
for (let i = 0; i < COUNT; i++) {
  if (i % 7 === 0) missing++;
  else if (i % 5 === 0) diff++;
}

const sortedRecords = (run) => run.report.records.map((r) => r.masked).sort();

async function check(top, sides = {}) {
  const run = await runCheck({ sourceTable: name, top, source: sides, target: sides });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  assert.equal(run.stderr, '');
  assert.equal(run.report.closed, true);
  assertAllColoured(run.stdout);
  assert.deepEqual(run.errors, []);
  assertCompletedRun(run, {
    sourceTable: name,
    scan: top.scan_parallel ?? 1,
    check: top.check_parallel ?? 8,
    lsis: LSIS,
    counts: { compared: COUNT, diff, missing },
  });
  return run;
}

// The reference run, made once the tables are there and shared by the tests.
let singleRun;
const single = () => (singleRun ??= check({}));

const modes = [
  { name: 'batches of 100', top: { lookup_batch_size: 100 } },
  { name: 'batches of 7, three at once, two segments', top: { lookup_batch_size: 7, check_parallel: 3, scan_parallel: 2 } },
  {
    name: 'index as wide as the table, batches of 25',
    top: { index_parallel: true, lookup_batch_size: 25, scan_parallel: 3, check_parallel: 16 },
  },
  { name: 'index as wide as the table, GetItem', top: { index_parallel: true, scan_parallel: 2 } },
  {
    name: 'three I/O threads a side, GetItem',
    top: { check_parallel: 24, scan_parallel: 2 },
    sides: { io_threads: 3, max_connections: 7 },
  },
  {
    name: 'two I/O threads a side, batches of 10, index as wide as the table',
    top: { lookup_batch_size: 10, index_parallel: true, check_parallel: 12, scan_parallel: 2 },
    sides: { io_threads: 2 },
  },
];

test('one GetItem per item: the findings planted, and a header without the new settings', async () => {
  const run = await single();
  const desc = tableDesc(name, 'id', 'n', [['by_c', 'c']]);
  assertHeader(run.report, metaFor({ sourceTable: name, sourceDesc: desc, targetDesc: desc }));
  const count = (type) => run.report.records.filter((r) => r.value.type === type).length;
  assert.equal(count('item_diff'), diff);
  assert.equal(count('item_missing_in_peer'), missing);
  const inIndex = COUNT / 2;
  const indexed = Array.from({ length: inIndex }, (_, k) => 2 * k);
  const indexMissing = indexed.filter((i) => i % 7 === 0).length;
  const indexDiff = indexed.filter((i) => i % 7 !== 0 && i % 5 === 0).length;
  assert.equal(count('index_item_missing_in_peer'), indexMissing);
  assert.equal(count('index_item_diff'), indexDiff);
  for (const r of run.report.records.filter((x) => x.value.type === 'index_item_diff')) {
    assert.match(r.value.cmp_diff, /^v: \d+ -> \d+$/);
  }
  const summary = run.report.records.find((r) => r.value.type === 'index_summary').value.summary;
  assert.deepEqual(summary, { compared: inIndex, diff: indexDiff, missing: indexMissing, error: 0 });
});

for (const mode of modes) {
  test(`${mode.name}: the same records as one GetItem per item`, async () => {
    const reference = await single();
    const run = await check(mode.top, mode.sides);
    const desc = tableDesc(name, 'id', 'n', [['by_c', 'c']]);
    const extra = {};
    if (mode.top.lookup_batch_size) extra.lookup_batch_size = mode.top.lookup_batch_size;
    if (mode.top.index_parallel) extra.index_parallel = true;
    assertHeader(run.report, { ...metaFor({ sourceTable: name, top: mode.top, sourceDesc: desc, targetDesc: desc }), ...extra });
  });
}

// A service answers at most 16 MB per BatchGetItem and leaves the other keys unprocessed: with
// large items every round but the last is partial. Each round that returns items is progress, and
// the rest goes again at once; only rounds that return nothing count as throttles. Here the peer
// answers three items a round, and every key is still read.
test('batches whose every round is partial still read every key, without errors', async () => {
  const reference = await single();
  const fault = await startFaultServer(DDB_ENDPOINT);
  try {
    await fault.addRules([{ op: 'BatchGetItem', action: 'partial', items: 3 }]);
    const partial = await runCheck({
      sourceTable: name,
      top: { lookup_batch_size: 50, check_parallel: 2 },
      target: { endpoint_url: fault.url },
    });
    assert.equal(partial.status, 0, partial.stdout + partial.stderr);
    assert.deepEqual(partial.errors, []);
    assert.deepEqual(sortedRecords(partial), sortedRecords(reference));
    const rounds = (await fault.log()).filter((r) => r.op === 'BatchGetItem').length;
    assert.ok(rounds > (COUNT - missing) / 3, `only ${rounds} BatchGetItem rounds`);
  } finally {
    await fault.stop();
  }
});
