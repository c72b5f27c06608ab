// Read units: with report_read_units every summary tells what its pass consumed on each side and
// the console the run's totals, equal to what the same reads cost when made with the AWS SDK;
// max_read_units paces a side's reads; bad values are option errors; and a run without either
// sends exactly the requests it always did.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ScanCommand, BatchGetItemCommand, GetItemCommand } from '@aws-sdk/client-dynamodb';
import { client, createPair, dropPair, uniqueName, DDB_ENDPOINT, SOURCE_KEY, TARGET_KEY } from './lib/ddb.mjs';
import { startFaultServer } from './lib/fault.mjs';
import { runCheck } from './lib/check.mjs';

const name = uniqueName('units');
const COUNT = 260;
const PAGE = 40; // qps_full_batch_num of the checks

// Items of many sizes, some beyond 4 KB (so that lookups cost more than half a unit), under a
// sort key with a local index on c. The target lacks a few items and holds a few of its own.
before(async () => {
  const source = [];
  const target = [];
  for (let i = 0; i < COUNT; i++) {
    const item = { id: { S: `p${i % 13}` }, n: { N: String(i) }, c: { S: `c${i % 7}` }, pad: { S: 'x'.repeat((i * 97) % 9000) } };
    source.push(item);
    if (i % 17 !== 3) target.push(item);
  }
  for (let i = 0; i < 5; i++) target.push({ id: { S: 'extra' }, n: { N: String(i) }, c: { S: 'c0' }, pad: { S: 'y' } });
  await createPair({ name, pk: ['id', 'S'], sk: ['n', 'N'], lsis: [{ name: 'by_c', sk: ['c', 'S'] }] }, source, target);
});
after(() => dropPair(name));

// What the reads of a check cost, made with the SDK as the check makes them.
async function scanCost(key, { index, projection } = {}) {
  let units = 0;
  const keys = [];
  let start;
  do {
    const input = { TableName: name, Limit: PAGE, ReturnConsumedCapacity: 'TOTAL', ExclusiveStartKey: start };
    if (index) input.IndexName = index;
    else Object.assign(input, { Segment: 0, TotalSegments: 1 });
    if (projection) Object.assign(input, { ProjectionExpression: '#a,#b', ExpressionAttributeNames: { '#a': 'id', '#b': 'n' } });
    const page = await client(key).send(new ScanCommand(input));
    units += page.ConsumedCapacity.CapacityUnits;
    for (const item of page.Items) keys.push({ id: item.id, n: item.n });
    start = page.LastEvaluatedKey;
  } while (start);
  return { units, keys };
}

// Single lookups and batches cost the same per item found, but DynamoDB Local charges a missing
// key only when it is asked for alone: each way is asked as the check asks.
async function lookupCost(key, keys, projection, single) {
  const project = projection ? { ProjectionExpression: '#a,#b', ExpressionAttributeNames: { '#a': 'id', '#b': 'n' } } : {};
  let units = 0;
  if (single) {
    for (let i = 0; i < keys.length; i += 20) {
      const answers = await Promise.all(
        keys.slice(i, i + 20).map((k) =>
          client(key).send(new GetItemCommand({ TableName: name, Key: k, ReturnConsumedCapacity: 'TOTAL', ...project })),
        ),
      );
      for (const a of answers) units += a.ConsumedCapacity.CapacityUnits;
    }
    return units;
  }
  for (let i = 0; i < keys.length; i += 100) {
    const request = { Keys: keys.slice(i, i + 100), ...project };
    let items = { [name]: request };
    while (items && Object.keys(items).length) {
      const out = await client(key).send(new BatchGetItemCommand({ RequestItems: items, ReturnConsumedCapacity: 'TOTAL' }));
      for (const c of out.ConsumedCapacity ?? []) units += c.CapacityUnits;
      items = out.UnprocessedKeys;
    }
  }
  return units;
}

test('every summary tells its read units, equal to what the same reads cost', async () => {
  const table = await scanCost(SOURCE_KEY);
  const index = await scanCost(SOURCE_KEY, { index: 'by_c' });
  const peerScan = await scanCost(TARGET_KEY, { projection: true });
  for (const [what, top, single] of [
    ['single lookups', {}, true],
    ['batches of 25', { lookup_batch_size: 25, check_parallel: 3 }, false],
  ]) {
    const expected = {
      table_summary: { source: table.units, target: await lookupCost(TARGET_KEY, table.keys, false, single) },
      index_summary: { source: index.units, target: await lookupCost(TARGET_KEY, index.keys, false, single) },
      reverse_summary: { source: await lookupCost(SOURCE_KEY, peerScan.keys, true, single), target: peerScan.units },
    };
    const run = await runCheck({
      sourceTable: name,
      top: { qps_full_batch_num: PAGE, report_read_units: true, reverse_check: true, ...top },
    });
    assert.equal(run.status, 0, run.stdout + run.stderr);
    assert.equal(run.report.meta.report_read_units, true, what);
    const totals = { source: 0, target: 0 };
    for (const [type, units] of Object.entries(expected)) {
      const summary = run.report.records.find((r) => r.value.type === type);
      assert.ok(summary, `${what}: no ${type}`);
      assert.deepEqual(summary.value.read_units, units, `${what}: ${type}`);
      // after every other member of the record
      assert.ok(summary.line.endsWith(`"read_units":${JSON.stringify(units)}}`) || summary.line.endsWith(`"read_units":${JSON.stringify(units)}},`), summary.line);
      totals.source += units.source;
      totals.target += units.target;
    }
    const line = `Read units: source=${totals.source.toFixed(1)}, target=${totals.target.toFixed(1)}`;
    const at = run.info.indexOf(line);
    assert.ok(at > 0, `${what}: no line ${line} in\n${run.info.join('\n')}`);
    assert.ok(run.info[at - 1].startsWith('Reverse check completed'), run.info[at - 1]);
  }
});

test('max_read_units keeps a side within its units per second', async () => {
  const table = await scanCost(SOURCE_KEY);
  const lookups = await lookupCost(TARGET_KEY, table.keys, false, true);
  const limit = 40;
  const started = Date.now();
  const run = await runCheck({
    sourceTable: name,
    top: { qps_full_batch_num: PAGE, check_parallel: 16 },
    target: { max_read_units: limit },
  });
  const seconds = (Date.now() - started) / 1000;
  assert.equal(run.status, 0, run.stdout + run.stderr);
  // The target's reads: the table's lookups and the index's.
  const summaries = run.report.records.filter((r) => r.value.type.endsWith('_summary'));
  const target = summaries.reduce((sum, r) => sum + r.value.read_units.target, 0);
  assert.ok(target >= lookups, `${target} < ${lookups}`);
  assert.ok(seconds >= target / limit, `${target} units at ${limit} a second in ${seconds} s`);
  assert.equal(run.report.meta.target_max_read_units, limit);
});

test('a run that does not count read units sends the requests it always did', async () => {
  const fault = await startFaultServer(DDB_ENDPOINT);
  try {
    const run = await runCheck({ sourceTable: name, source: { endpoint_url: fault.url }, target: { endpoint_url: fault.url } });
    assert.equal(run.status, 0, run.stdout + run.stderr);
    const log = await fault.log();
    assert.ok(log.length > 0);
    for (const r of log) assert.ok(!r.body.includes('ReturnConsumedCapacity'), r.body);
    assert.ok(run.report.records.every((r) => r.value.read_units === undefined));
    assert.equal(run.report.meta.report_read_units, undefined);
    assert.ok(!run.info.some((m) => m.startsWith('Read units:')));
  } finally {
    await fault.stop();
  }
});

test('bad values of max_read_units are refused before anything runs', async () => {
  const cases = [
    [{ source: { max_read_units: -1 } }, 'Conf.Options check failed: source.max_read_units[-1] illegal, must be a number of at least 0'],
    [{ target: { max_read_units: -0.5 } }, 'Conf.Options check failed: target.max_read_units[-0.5] illegal, must be a number of at least 0'],
  ];
  for (const [sides, message] of cases) {
    const run = await runCheck({ sourceTable: name, ...sides });
    assert.equal(run.status, 2, run.stdout + run.stderr);
    assert.ok(run.stdout.includes(message), run.stdout);
  }
  const text = await runCheck({ sourceTable: name, source: { max_read_units: 'lots' } });
  assert.equal(text.status, 2);
  assert.match(text.stdout, /parse config file\[config\.toml\] failed: line \d+: key source\.max_read_units: expected number but found string/);
});
