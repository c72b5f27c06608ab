// The verdict: a report that can no longer be written and a table that cannot be described end
// the run with status 2; fail_on_issues turns any finding into status 3; reverse_check finds the
// items only the peer holds; ignore_attributes leaves names out of the comparison; consistent_read
// reaches every request.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { QUORLET_BIN, messages } from './lib/binary.mjs';
import { makeWorkDir, removeWorkDir, writeConfig } from './lib/config.mjs';
import { createPair, dropPair, uniqueName, DDB_ENDPOINT } from './lib/ddb.mjs';
import { assertRecords } from './lib/report.mjs';
import { itemAsReport, keyOf } from './lib/items.mjs';
import { runCheck, completedLine, END_BANNER } from './lib/check.mjs';
import { errorAnswer, startFaultServer } from './lib/fault.mjs';

const pairs = [];
const servers = [];
after(async () => {
  await Promise.all(servers.map((s) => s.stop()));
  await Promise.all(pairs.map((n) => dropPair(n)));
});

async function pair(prefix, sourceItems, targetItems, shape = {}) {
  const name = uniqueName(prefix);
  pairs.push(name);
  await createPair({ name, pk: ['id', 'S'], ...shape }, sourceItems, targetItems);
  return name;
}

const item = (id, extra = {}) => ({ id: { S: id }, v: { S: `value ${id}` }, ...extra });
const common = (name) => ({ table: name, base: 'source', peer: 'target' });
const summary = (name, counts, type = 'table_summary') => ({
  type,
  ...common(name),
  summary: { compared: 0, diff: 0, missing: 0, error: 0, ...counts },
});

// Runs the binary under the shell's `ulimit` options `limit` ("-f 8": files of at most 8 KiB),
// SIGXFSZ ignored from the start when `ignored` (the binary ignores it itself: either way a write
// past the limit fails with EFBIG instead of killing the process).
function runLimited(workDir, limit, ignored = false) {
  return new Promise((resolve, reject) => {
    const trap = ignored ? 'trap "" XFSZ; ' : '';
    const child = spawn('bash', ['-c', `${trap}ulimit ${limit}; exec "$0"`, QUORLET_BIN], {
      cwd: workDir,
      env: { PATH: process.env.PATH, TZ: 'UTC' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const out = [];
    const err = [];
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => err.push(d));
    child.on('error', reject);
    child.on('close', (status) =>
      resolve({ status, stdout: Buffer.concat(out).toString('utf8'), stderr: Buffer.concat(err).toString('utf8') }));
  });
}

let cutTable;
async function cutPair() {
  if (cutTable) return cutTable;
  const source = [];
  const target = [];
  for (let i = 0; i < 300; i++) {
    const id = `k${String(i).padStart(3, '0')}`;
    source.push(item(id, { text: { S: 'a'.repeat(200) } }));
    target.push(item(id, { text: { S: 'b'.repeat(200) } }));
  }
  cutTable = await pair('cut', source, target);
  return cutTable;
}

for (const [how, ignored] of [['SIGXFSZ ignored by the parent', true], ['SIGXFSZ as it comes', false]]) {
  test(`a report cut by the file-size limit (${how}): one ERROR line, nothing after the cut, status 2`, async () => {
    const name = await cutPair();
    const workDir = makeWorkDir();
    try {
      writeConfig(workDir, { sourceTable: name });
      const run = await runLimited(workDir, '-f 8', ignored);
      const report = path.join(workDir, 'out', 'report.json');
      const cause = 'write out/report.json: file too large';
      assert.equal(run.status, 2, run.stdout + run.stderr);
      assert.deepEqual(messages(run.stdout, 'ERROR'), [`write report[out/report.json] failed[${cause}]`]);
      assert.equal(run.stderr, `write report failed[${cause}]\n`);
      const info = messages(run.stdout, 'INFO');
      assert.ok(!info.some((m) => m.startsWith('Check completed')), info.join('\n'));
      assert.ok(!info.includes(END_BANNER[1]), info.join('\n'));

      // The file ends at the limit, inside the record whose write failed: every record before it
      // is whole, and nothing (no later record, no closing line) follows the cut.
      assert.equal(statSync(report).size, 8 * 1024);
      const text = readFileSync(report, 'utf8');
      const lines = text.split('\n');
      assert.ok(lines[0].startsWith('{"meta":'), lines[0]);
      const records = lines.slice(1, -1);
      assert.ok(records.length > 0);
      for (const line of records) assert.equal(JSON.parse(line.replace(/,$/, '')).type, 'item_diff');
      assert.throws(() => JSON.parse(lines.at(-1)));
      assert.ok(!text.includes('table_summary'));
    } finally {
      removeWorkDir(workDir);
    }
  });
}

// Threads the system will not start (here: not memory enough for their stacks) end the run like a
// failed scan: the stages started stop, the error is the run's last word, status 2, the report
// as far as it got.
test('a thread the system will not start ends the run with its error and status 2', async () => {
  const name = await pair('threads', [item('a'), item('b')], [item('a'), item('b')]);
  const workDir = makeWorkDir();
  try {
    // Each of the 500 segments has a decoding thread, started first, and a scanning thread, whose
    // stacks need gigabytes of address space together.
    writeConfig(workDir, { sourceTable: name, top: { scan_parallel: 500 } });
    const run = await runLimited(workDir, '-v 1000000');
    const error = `documentChecker[0] with baseTable[${name}] peerTable[${name}] start decoder thread failed[resource temporarily unavailable]`;
    assert.equal(run.status, 2, run.stdout + run.stderr);
    assert.equal(run.stderr, `${error}\n`);
    const crit = messages(run.stdout, 'CRIT');
    assert.deepEqual(crit, [error]);
    const info = messages(run.stdout, 'INFO');
    assert.ok(!info.some((m) => m.startsWith('Check completed')), info.join('\n'));
    const text = readFileSync(path.join(workDir, 'out', 'report.json'), 'utf8');
    assert.ok(text.startsWith('{"meta":') && text.endsWith(',"records":[\n'), text);
  } finally {
    removeWorkDir(workDir);
  }
});

// [case, answer of the target's DescribeTable, extra top-level keys, error line pattern, status]
const describeCases = [
  ['refused credentials', errorAnswer(400, 'UnrecognizedClientException', 'The security token included in the request is invalid.'),
    {}, /^DescribeTable failed for \S+: UnrecognizedClientException: The security token included in the request is invalid\.\s+status code: 400, request id: fault-1$/, 2],
  ['throttled beyond the retries', errorAnswer(400, 'ThrottlingException', 'Rate exceeded'),
    { max_retries: 0 }, /^DescribeTable failed for \S+: ThrottlingException: Rate exceeded\s+status code: 400, request id: fault-1$/, 2],
  ['table not found', errorAnswer(400, 'ResourceNotFoundException', 'Requested resource not found'),
    {}, /^DescribeTable failed for \S+: ResourceNotFoundException: Requested resource not found\s+status code: 400, request id: fault-1$/, 0],
];

for (const [what, answer, top, errorLine, status] of describeCases) {
  test(`a target table that cannot be described (${what}): report finished, status ${status}`, async () => {
    const name = await pair('describe', [item('a')], [item('a')]);
    const fault = await startFaultServer(DDB_ENDPOINT);
    servers.push(fault);
    await fault.addRules([{ op: 'DescribeTable', ...answer }]);
    const run = await runCheck({ sourceTable: name, top, target: { endpoint_url: fault.url } });
    assert.equal(run.status, status, run.stdout + run.stderr);
    assert.equal(run.errors.length, 2, run.errors.join('\n'));
    assert.match(run.errors[0], errorLine);
    assert.equal(run.errors[1], 'Table schema mismatch, skip data checking: failed to get target table description');
    assert.ok(run.report.closed);
    assertRecords(run.report, [[{ type: 'table_schema_diff', table: name, peer: name, error: 'failed to get target table description' }]]);
    if (status === 2) {
      assert.equal(run.stderr, `checker runs failed[table ${name} could not be described]\n`);
      assert.ok(!run.info.includes(END_BANNER[1]), run.info.join('\n'));
    } else {
      assert.equal(run.stderr, '');
      assert.ok(run.info.includes(END_BANNER[1]), run.info.join('\n'));
    }
  });
}

// [case, source items, target items, top-level keys, status]: fail_on_issues answers 3 for any
// finding, whichever pass made it, and 0 only for a clean run.
const verdictCases = [
  ['clean', [item('a'), item('b')], [item('a'), item('b')], {}, 0],
  ['a difference', [item('a'), item('b')], [item('a'), item('b', { v: { S: 'changed' } })], {}, 3],
  ['an item missing in the target', [item('a'), item('b')], [item('a')], {}, 3],
  ['an extra target item, not looked for', [item('a')], [item('a'), item('b')], {}, 0],
  ['an extra target item found by the reverse check', [item('a')], [item('a'), item('b')], { reverse_check: true }, 3],
  ['a difference only in an ignored attribute', [item('a', { ttl: { N: '1' } })], [item('a', { ttl: { N: '2' } })],
    { ignore_attributes: ['ttl'] }, 0],
];

for (const [what, source, target, top, status] of verdictCases) {
  test(`fail_on_issues: ${what} -> status ${status}`, async () => {
    const name = await pair('verdict', source, target);
    const run = await runCheck({ sourceTable: name, top: { fail_on_issues: true, ...top } });
    assert.equal(run.status, status, run.stdout + run.stderr);
    assert.equal(run.stderr, '');
    assert.ok(run.report.closed);
    assert.ok(run.info.includes(END_BANNER[1]), run.info.join('\n'));
  });
}

test('without fail_on_issues a run with findings ends with status 0', async () => {
  const name = await pair('verdict_off', [item('a')], [item('a', { v: { S: 'other' } })]);
  const run = await runCheck({ sourceTable: name });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  assert.ok(run.info.includes(completedLine({ compared: 1, diff: 1 })), run.info.join('\n'));
});

test('fail_on_issues: a schema mismatch is a finding', async () => {
  const sourceTable = uniqueName('verdict_schema');
  const targetTable = uniqueName('verdict_schema');
  pairs.push(sourceTable, targetTable);
  await Promise.all([
    createPair({ name: sourceTable, pk: ['id', 'S'] }, [], []),
    createPair({ name: targetTable, pk: ['key', 'S'] }, [], []),
  ]);
  const run = await runCheck({ sourceTable, targetTable, top: { fail_on_issues: true } });
  assert.equal(run.status, 3, run.stdout + run.stderr);
  assertRecords(run.report, [[{ type: 'table_schema_diff', table: sourceTable, peer: targetTable,
    error: 'partition key mismatch: source[id] vs target[key]' }]]);
});

// [case, lookup_batch_size]: the reverse pass looks keys up one by one or in batches.
for (const batch of [1, 3]) {
  test(`reverse_check (lookup_batch_size ${batch}): items only the target holds, key-only reads`, async () => {
    const shared = [item('a'), item('b', { n: { N: '7' } })];
    const extra = [item('x', { big: { S: 'z'.repeat(50) } }), item('y')];
    const name = await pair('reverse', [...shared, item('only_in_source')], [...shared, ...extra]);
    const fault = await startFaultServer(DDB_ENDPOINT);
    servers.push(fault);
    const top = { reverse_check: true, lookup_batch_size: batch, scan_parallel: 2 };
    const run = await runCheck({ sourceTable: name, top, source: { endpoint_url: fault.url }, target: { endpoint_url: fault.url } });
    assert.equal(run.status, 0, run.stdout + run.stderr);
    assert.equal(run.stderr, '');
    assert.deepEqual(run.errors, []);
    const done = run.info.indexOf(completedLine({ compared: 3, missing: 1 }));
    assert.ok(done >= 0, run.info.join('\n'));
    assert.equal(run.info[done + 1], 'Reverse check completed: compared=4, missing=2, error=0');
    assert.equal(run.report.meta.reverse_check, true);

    assertRecords(run.report, [
      [{ type: 'item_missing_in_peer', ...common(name), missing_in: 'target', key: { id: 'only_in_source' },
        base_item: itemAsReport(item('only_in_source')), missing: 'peer dynamodb item not found' }],
      [summary(name, { compared: 3, missing: 1 })],
      extra.map((it) => ({ type: 'item_missing_in_base', ...common(name), missing_in: 'source', key: keyOf(it, 'id') })),
      [summary(name, { compared: 4, missing: 2 }, 'reverse_summary')],
    ]);

    // The reverse pass reads keys only: its scans of the target and its lookups in the source.
    const log = await fault.log();
    const keyOnly = log.filter((r) => r.body.includes('"ProjectionExpression"'));
    const scans = keyOnly.filter((r) => r.op === 'Scan');
    assert.equal(scans.length, 2, 'one page per segment');
    for (const r of keyOnly) {
      const body = JSON.parse(r.body);
      const names = body.ExpressionAttributeNames ?? body.RequestItems?.[name]?.ExpressionAttributeNames;
      assert.deepEqual(Object.values(names), ['id'], r.body);
    }
    const lookups = keyOnly.filter((r) => r.op === (batch === 1 ? 'GetItem' : 'BatchGetItem'));
    assert.ok(lookups.length >= (batch === 1 ? 4 : 2), JSON.stringify(lookups.map((r) => r.op)));
    assert.equal(keyOnly.length, scans.length + lookups.length);
  });
}

test('ignore_attributes: left out of the comparison on both sides, kept in the records', async () => {
  const source = [
    item('same', { ttl: { N: '1' }, 'aws:rep:updatetime': { N: '10' } }),
    item('other', { ttl: { N: '1' }, w: { S: 'x' } }),
  ];
  const target = [
    item('same', { ttl: { N: '2' } }),
    item('other', { ttl: { N: '3' }, w: { S: 'y' } }),
  ];
  const name = await pair('ignore', source, target);
  const top = { ignore_attributes: ['ttl', 'aws:rep:updatetime'] };
  const run = await runCheck({ sourceTable: name, top });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  assert.ok(run.info.includes(completedLine({ compared: 2, diff: 1 })), run.info.join('\n'));
  assert.deepEqual(run.report.meta.ignore_attributes, ['ttl', 'aws:rep:updatetime']);
  assertRecords(run.report, [
    [{ type: 'item_diff', ...common(name), key: { id: 'other' }, base_item: itemAsReport(source[1]),
      peer_item: itemAsReport(target[1]), cmp_diff: 'w: "x" -> "y"' }],
    [summary(name, { compared: 2, diff: 1 })],
  ]);
});

test('consistent_read: every Scan and GetItem reads strongly consistently', async () => {
  const name = await pair('consistent', [item('a'), item('b')], [item('a'), item('b')]);
  const fault = await startFaultServer(DDB_ENDPOINT);
  servers.push(fault);
  const run = await runCheck({ sourceTable: name, top: { consistent_read: true }, source: { endpoint_url: fault.url }, target: { endpoint_url: fault.url } });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  assert.equal(run.report.meta.consistent_read, true);
  const reads = (await fault.log()).filter((r) => r.op === 'Scan' || r.op === 'GetItem');
  assert.equal(reads.length, 3);
  for (const r of reads) assert.equal(JSON.parse(r.body).ConsistentRead, true, r.body);
});

test('without consistent_read no request asks for it', async () => {
  const name = await pair('eventual', [item('a')], [item('a')]);
  const fault = await startFaultServer(DDB_ENDPOINT);
  servers.push(fault);
  const run = await runCheck({ sourceTable: name, source: { endpoint_url: fault.url }, target: { endpoint_url: fault.url } });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  assert.equal(run.report.meta.consistent_read, undefined);
  for (const r of await fault.log()) assert.ok(!r.body.includes('ConsistentRead'), r.body);
});

// The target answers the first lookup of "lagging" with an old version and of "late" with
// nothing, as a replica that has not caught up yet; "changed" really differs. Read again after
// the delay, only "changed" is reported, with the items as read again.
test('recheck_delay_ms: findings that vanish on the strongly consistent re-read are settled', async () => {
  const source = [item('lagging'), item('late'), item('changed'), item('same')];
  const target = [item('lagging'), item('late'), item('changed', { v: { S: 'new' } }), item('same')];
  const name = await pair('recheck', source, target);
  const fault = await startFaultServer(DDB_ENDPOINT);
  servers.push(fault);
  const stale = (body) => ({ op: 'GetItem', times: 1, action: 'respond', status: 200, ...body });
  await fault.addRules([
    stale({ bodyContains: '"S":"lagging"', body: { Item: { id: { S: 'lagging' }, v: { S: 'old' } } } }),
    stale({ bodyContains: '"S":"late"', body: {} }),
  ]);
  const run = await runCheck({ sourceTable: name, top: { recheck_delay_ms: 1500 }, target: { endpoint_url: fault.url } });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  assert.deepEqual(run.errors, []);
  assert.equal(run.report.meta.recheck_delay_ms, 1500);
  assert.ok(run.info.includes(completedLine({ compared: 4, diff: 1 })), run.info.join('\n'));
  const changed = target[2];
  assertRecords(run.report, [
    [{ type: 'item_diff', ...common(name), key: { id: 'changed' }, base_item: itemAsReport(source[2]),
      peer_item: itemAsReport(changed), cmp_diff: 'v: "value changed" -> "new"' }],
    [{ ...summary(name, { compared: 4, diff: 1 }), summary: { compared: 4, diff: 1, missing: 0, error: 0, settled: 2 } }],
  ]);
  // Each of the three findings was read again from the target, strongly consistently.
  const gets = (await fault.log()).filter((r) => r.op === 'GetItem');
  assert.equal(gets.length, 4 + 3);
  const rereads = gets.filter((r) => JSON.parse(r.body).ConsistentRead === true);
  assert.deepEqual(rereads.map((r) => JSON.parse(r.body).Key.id.S).sort(), ['changed', 'lagging', 'late']);
});
