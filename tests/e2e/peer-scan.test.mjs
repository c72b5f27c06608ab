// peer_read = "scan": the peer's table is scanned beside the base's and the two joined by key.
// Whatever the scans do, the records and counters are those of a check that looks every item up
// with reverse_check (order and time stamps aside): on tables that differ, miss and add items,
// with local indexes projecting everything and only keys, under composite, binary and number
// keys; in default, sliced and batched set-ups; when the peer's scans come back in another
// order or from another segment; and after a SIGKILL and a resume. Only the cost changes: the
// read units are those of the two scans, plus the lookups of what did not line up.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { ScanCommand } from '@aws-sdk/client-dynamodb';
import { client, createPair, dropPair, uniqueName, DDB_ENDPOINT, SOURCE_KEY, TARGET_KEY } from './lib/ddb.mjs';
import { startFaultServer } from './lib/fault.mjs';
import { runCheck } from './lib/check.mjs';
import { runQuorlet, messages } from './lib/binary.mjs';
import { makeWorkDir, removeWorkDir, writeConfig } from './lib/config.mjs';
import { readReport } from './lib/report.mjs';

const composite = uniqueName('pscan');
const binary = uniqueName('pscanb');
const PAGE = 25;

// 700 items over 12 partition keys (many items per partition), two local indexes: one projecting
// everything, one only the keys, and sparse (items without its sort key are not in it). The
// target changes some items, lacks some, and holds some of its own, in existing partitions and
// in new ones; one change is to an attribute that only the ALL index sees.
function compositeItems() {
  const source = [];
  const target = [];
  for (let i = 0; i < 700; i++) {
    const item = {
      pk: { S: `p${i % 12}` },
      sk: { N: String(i) },
      a: { S: `a${i % 9}` },
      v: { N: String(i * 3) },
      pad: { S: 'x'.repeat((i * 53) % 900) },
    };
    if (i % 5 !== 0) item.w = { N: String(i % 17) };
    source.push(item);
    if (i % 41 === 7) continue;
    if (i % 37 === 4) target.push({ ...item, v: { N: String(i * 3 + 1) } });
    else if (i % 43 === 11) target.push({ ...item, w: { N: '999' } });
    else if (i % 47 === 13) target.push({ ...item, tags: { SS: ['x', 'y'] } });
    else target.push(item);
  }
  for (let i = 0; i < 9; i++) target.push({ pk: { S: `p${i % 3}` }, sk: { N: String(5000 + i) }, a: { S: 'extra' }, v: { N: '1' } });
  for (let i = 0; i < 6; i++) target.push({ pk: { S: `new${i}` }, sk: { N: '1' }, a: { S: 'extra' }, v: { N: '2' }, w: { N: '3' } });
  return { source, target };
}

// A partition key alone, binary, and a number attribute written two ways on the two sides.
function binaryItems() {
  const source = [];
  const target = [];
  for (let i = 0; i < 300; i++) {
    const item = { id: { B: Buffer.from([i % 256, Math.floor(i / 256), 7]) }, n: { N: String(i) }, t: { S: `t${i}` } };
    source.push(item);
    if (i % 29 === 5) continue;
    target.push(i % 31 === 2 ? { ...item, n: { N: `${i}.0` } } : i % 23 === 9 ? { ...item, t: { S: 'changed' } } : item);
  }
  for (let i = 0; i < 4; i++) target.push({ id: { B: Buffer.from([255, 255, i]) }, n: { N: '0' } });
  return { source, target };
}

before(async () => {
  const c = compositeItems();
  const b = binaryItems();
  await Promise.all([
    createPair(
      {
        name: composite,
        pk: ['pk', 'S'],
        sk: ['sk', 'N'],
        lsis: [
          { name: 'by_a', sk: ['a', 'S'] },
          { name: 'by_w', sk: ['w', 'N'], projection: 'KEYS_ONLY' },
        ],
      },
      c.source,
      c.target,
    ),
    createPair({ name: binary, pk: ['id', 'B'] }, b.source, b.target),
  ]);
});
after(() => Promise.all([dropPair(composite), dropPair(binary)]));

const isSummary = (r) => r.value.type.endsWith('_summary');
// The records as a check that looks every item up writes them: time stamps and the scan's own
// counters aside, in a fixed order.
function comparable(records) {
  return records
    .map((r) => {
      const value = structuredClone(r.value);
      delete value.ts;
      if (value.summary) {
        delete value.summary.scan_matched;
        delete value.summary.looked_up;
      }
      return JSON.stringify(value);
    })
    .sort();
}

async function check(table, top, options = {}, { keep = false } = {}) {
  const run = await runCheck({ sourceTable: table, top: { qps_full_batch_num: PAGE, ...top }, ...options }, { keep });
  assert.ok([0, 1, 3].includes(run.status), `status ${run.status}\n${run.stdout}${run.stderr}`);
  assert.ok(run.report, run.stdout);
  return run;
}

// The lookup check with the reverse pass, and the same with the peer scanned.
async function bothWays(table, top = {}, { keep = false } = {}) {
  const lookup = await check(table, { ...top, reverse_check: true }, {}, { keep });
  const scan = await check(table, { ...top, peer_read: 'scan' }, {}, { keep });
  return { lookup, scan };
}

function assertSameRecords(lookup, scan) {
  assert.deepEqual(comparable(scan.report.records), comparable(lookup.report.records));
  assert.equal(scan.status, lookup.status);
}

const summaryOf = (run, type, index) =>
  run.report.records.find((r) => r.value.type === type && r.value.index_name === index)?.value.summary;

test('scanning the peer finds what lookups and the reverse check find, and says how it lined up', async () => {
  const { lookup, scan } = await bothWays(composite, { scan_parallel: 3 });
  assertSameRecords(lookup, scan);
  const table = summaryOf(scan, 'table_summary');
  assert.equal(table.compared, 700);
  assert.ok(table.diff > 0 && table.missing > 0, JSON.stringify(table));
  assert.equal(table.scan_matched + table.looked_up, 700);
  // Only the base's items the peer lacks, and those the two scans did not bring together.
  assert.ok(table.looked_up < 40, JSON.stringify(table));
  const reverse = summaryOf(scan, 'reverse_summary');
  assert.equal(reverse.missing, 15);
  assert.equal(reverse.scan_matched + reverse.looked_up, reverse.compared);
  // An index projecting only keys is scanned on both sides too; so is the one projecting all.
  for (const index of ['by_a', 'by_w']) {
    const s = summaryOf(scan, 'index_summary', index);
    assert.equal(s.scan_matched + s.looked_up, s.compared, index);
  }
  assert.ok(summaryOf(scan, 'index_summary', 'by_a').diff > 0);
  assert.ok(
    scan.info.some((m) => m.endsWith('peer_read[scan]: both tables are scanned, segment by segment, and their items joined by key')),
    scan.info.join('\n'),
  );
  // Scans in step: no warning of their own.
  assert.deepEqual(scan.warnings, lookup.warnings);
});

test('binary and number keys, batched lookups of what is left over', async () => {
  const { lookup, scan } = await bothWays(binary, { scan_parallel: 4, lookup_batch_size: 25 });
  assertSameRecords(lookup, scan);
  assert.equal(summaryOf(scan, 'reverse_summary').missing, 4);
});

test('sliced: each worker joins its own segments of both tables', async () => {
  const runs = { lookup: [], scan: [] };
  for (const worker of [0, 1]) {
    const top = { scan_parallel: 2, worker_count: 2, worker_index: worker };
    const { lookup, scan } = await bothWays(composite, top);
    runs.lookup.push(...lookup.report.records);
    runs.scan.push(...scan.report.records);
  }
  assert.deepEqual(comparable(runs.scan), comparable(runs.lookup));
});

test('peer scans that come back in another order or from another segment still give the same records', async () => {
  const reference = await check(composite, { scan_parallel: 4, reverse_check: true });
  for (const rules of [
    [{ op: 'Scan', action: 'scan-reverse-items' }],
    [{ op: 'Scan', action: 'scan-shift-segment' }],
  ]) {
    const fault = await startFaultServer(DDB_ENDPOINT);
    try {
      await fault.addRules(rules);
      const run = await check(composite, { scan_parallel: 4, peer_read: 'scan' }, { target: { endpoint_url: fault.url } });
      assertSameRecords(reference, run);
      if (rules[0].action === 'scan-shift-segment') {
        const table = summaryOf(run, 'table_summary');
        assert.ok(table.looked_up > 600, JSON.stringify(table));
        assert.ok(
          run.warnings.some((w) => /the two tables' scans of the table did not line up: \d+ of \d+ items \(\d+\.\d%\) were paired by lookups instead$/.test(w)),
          run.warnings.join('\n'),
        );
      }
    } finally {
      await fault.stop();
    }
  }
});

// What a full scan of each table costs by DynamoDB's rules, read with the SDK: pages of PAGE
// items of the same segments the check scans.
async function scanUnits(key, table, { index, segments = 1 } = {}) {
  let units = 0;
  for (let segment = 0; segment < segments; segment++) {
    let start;
    do {
      const input = { TableName: table, Limit: PAGE, ReturnConsumedCapacity: 'TOTAL', ExclusiveStartKey: start };
      if (index) input.IndexName = index;
      else Object.assign(input, { Segment: segment, TotalSegments: segments });
      const page = await client(key).send(new ScanCommand(input));
      units += page.ConsumedCapacity.CapacityUnits;
      start = page.LastEvaluatedKey;
    } while (start);
  }
  return units;
}

test('the read units are those of the two scans and the lookups of what did not pair', async () => {
  const run = await check(composite, { scan_parallel: 2, peer_read: 'scan', report_read_units: true });
  const tableUnits = run.report.records.find((r) => r.value.type === 'table_summary').value.read_units;
  const scans = { source: await scanUnits(SOURCE_KEY, composite, { segments: 2 }), target: await scanUnits(TARGET_KEY, composite, { segments: 2 }) };
  const table = summaryOf(run, 'table_summary');
  const reverse = summaryOf(run, 'reverse_summary');
  // Each lookup of a leftover costs half a unit per 4 KB: these items are all below 4 KB.
  assert.equal(tableUnits.source, scans.source + 0.5 * reverse.looked_up);
  assert.equal(tableUnits.target, scans.target + 0.5 * table.looked_up);
  // The reverse check's reads were the table pass's.
  assert.deepEqual(run.report.records.find((r) => r.value.type === 'reverse_summary').value.read_units, { source: 0, target: 0 });
  for (const index of ['by_a', 'by_w']) {
    const units = run.report.records.find((r) => r.value.type === 'index_summary' && r.value.index_name === index).value.read_units;
    const s = summaryOf(run, 'index_summary', index);
    assert.equal(units.source, await scanUnits(SOURCE_KEY, composite, { index }), index);
    // Pairs that differ are looked up too, for their record to show the table's item.
    assert.equal(units.target, (await scanUnits(TARGET_KEY, composite, { index })) + 0.5 * (s.looked_up + s.diff), index);
  }
});

test('rechecks, the repair file, ignored attributes, consistent reads, wide indexes, fail_on_issues', async () => {
  const top = {
    scan_parallel: 2,
    recheck_delay_ms: 300,
    repair_output: 'repair.jsonl',
    ignore_attributes: ['tags'],
    consistent_read: true,
    index_parallel: true,
    fail_on_issues: true,
  };
  const { lookup, scan } = await bothWays(composite, top, { keep: true });
  try {
    assertSameRecords(lookup, scan);
    assert.equal(scan.status, 3);
    const repair = (run) => readFileSync(path.join(run.workDir, 'out', 'repair.jsonl'), 'utf8').split('\n').filter(Boolean).sort();
    assert.deepEqual(repair(scan), repair(lookup));
    assert.ok(repair(scan).length > 0);
    // Settled by the rechecks: nothing changed meanwhile, so every finding stands.
    assert.equal(summaryOf(scan, 'table_summary').settled, 0);
  } finally {
    removeWorkDir(lookup.workDir);
    removeWorkDir(scan.workDir);
  }
});

// A check with the peer scanned whose lookups on `side` ("source" or "target") all fail, with
// max_errors = 3: the run, its console's CRIT line checked.
async function withFailingLookups(side) {
  const fault = await startFaultServer(DDB_ENDPOINT);
  try {
    await fault.addRules([{ op: 'GetItem', action: 'respond', status: 400, body: { __type: 'com.amazonaws.dynamodb.v20120810#ValidationException', message: 'no' } }]);
    const run = await runCheck({
      sourceTable: composite,
      top: { qps_full_batch_num: PAGE, peer_read: 'scan', max_errors: 3, max_retries: 0 },
      [side]: { endpoint_url: fault.url },
    });
    assert.equal(run.status, 2, run.stdout);
    // Lookups already out when the third failed are waited for, and may fail too.
    assert.match(run.stdout, /CRIT\x1b\[0m \x1b\[0mStopped after \d+ lookup errors \(max_errors\): ValidationException: no\n/);
    return run;
  } finally {
    await fault.stop();
  }
}

test('max_errors counts the failed lookups of what the scans left over', async () => {
  // The peer answers its scans, but no lookup.
  const run = await withFailingLookups('target');
  const table = summaryOf(run, 'table_summary');
  assert.equal(table.aborted, true);
  assert.ok(table.error >= 3, JSON.stringify(table));
});

// The base refuses every lookup, so the peer's leftovers (the items only the target holds) fail
// in the base until max_errors ends the table's pass: that pass settled the peer's items too, so
// it writes both summaries, each marked aborted, and their error counts are the error records.
test('max_errors reached by the lookups in the base: both summaries written, aborted, counting every error', async () => {
  const run = await withFailingLookups('source');
  const table = summaryOf(run, 'table_summary');
  const reverse = summaryOf(run, 'reverse_summary');
  assert.ok(reverse, `no reverse_summary in ${JSON.stringify(run.report.records.map((r) => r.value.type))}`);
  assert.equal(table.aborted, true, JSON.stringify(table));
  assert.equal(reverse.aborted, true, JSON.stringify(reverse));
  assert.equal(table.interrupted, undefined);
  assert.equal(reverse.interrupted, undefined);
  assert.ok(reverse.error >= 3, JSON.stringify(reverse));
  const errors = run.report.records.filter((r) => r.value.type === 'item_error').length;
  assert.equal(table.error + reverse.error, errors);
  assert.equal(run.report.records.filter((r) => r.value.type === 'reverse_summary').length, 1);
});

test('a sample with the peer scanned is an option error', async () => {
  const run = await runCheck({ sourceTable: composite, top: { peer_read: 'scan', sample: 10 } });
  assert.equal(run.status, 2);
  assert.match(run.stdout + run.stderr, /sample\[10\] illegal with peer_read\['scan'\]: a scan of the peer reads every item anyway, set one of them only/);
});

// Killed at random moments while it scans, then resumed until it completes: every finding once.
test('SIGKILL then resume with the peer scanned: every finding exactly once', async () => {
  const reference = await check(composite, { scan_parallel: 2, reverse_check: true });
  const dir = makeWorkDir();
  try {
    // Slow while it is killed (pages of 5 items, a few a second), then at full speed to its end.
    const top = { scan_parallel: 2, qps_full: 6, qps_full_batch_num: 5, lookup_batch_size: 10, peer_read: 'scan', resume: true, check_parallel: 4 };
    let status;
    let kills = 0;
    for (let attempt = 0; attempt < 12; attempt++) {
      writeConfig(dir, { sourceTable: composite, top: attempt < 3 ? top : { ...top, qps_full: 100000 } });
      const child = spawn(process.env.QUORLET_BIN, [], { cwd: dir, env: { PATH: process.env.PATH, TZ: 'UTC' }, stdio: ['ignore', 'ignore', 'ignore'] });
      const killAt = attempt < 3 ? 1500 + attempt * 1700 : undefined;
      const timer = killAt && setTimeout(() => child.kill('SIGKILL'), killAt);
      const [code, signal] = await new Promise((resolve) => child.on('close', (c, s) => resolve([c, s])));
      clearTimeout(timer);
      if (signal === 'SIGKILL') {
        kills++;
        continue;
      }
      status = code;
      break;
    }
    assert.ok(kills >= 2, `killed ${kills} times`);
    assert.equal(status, reference.status);
    const report = readReport(path.join(dir, 'out', 'report.json'));
    const findings = (records) => comparable(records.filter((r) => !isSummary(r)));
    assert.deepEqual(findings(report.records), findings(reference.report.records));
    assert.deepEqual(comparable(report.records.filter(isSummary)), comparable(reference.report.records.filter(isSummary)));
    assert.ok(!existsSync(path.join(dir, 'out', 'checkpoint.json')));
  } finally {
    removeWorkDir(dir);
  }
});
