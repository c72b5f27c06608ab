// Failures of the tables' endpoints, injected by the fault server in front of DynamoDB Local: failed and
// undecodable lookups are recorded and the check goes on; a Scan that keeps failing, or a base
// table that cannot be described at set-up, crashes the run; peer number texts that DynamoDB
// Local itself would normalise are read as the numbers they denote.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createPair, dropPair, uniqueName, DDB_ENDPOINT } from './lib/ddb.mjs';
import { startFaultServer, errorAnswer, FAULT_REQUEST_ID } from './lib/fault.mjs';
import { assertRecords } from './lib/report.mjs';
import { itemAsReport, keyOf } from './lib/items.mjs';
import { runCheck, completedLine, label, END_BANNER } from './lib/check.mjs';

const created = [];
const servers = [];
after(async () => {
  await Promise.all(servers.map((s) => s.stop()));
  await Promise.all(created.map(dropPair));
});

const escapeRe = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const TIME = '\\d\\d:\\d\\d:\\d\\d';

// The coloured console line of `message` at `level`, as a regular expression source; the
// message may span several lines.
function colouredLine(level, message) {
  const colour = { ERROR: '\x1b[31m', CRIT: '\x1b[1m\x1b[31m' }[level];
  return `\x1b\\[90m${TIME}\x1b\\[0m ${escapeRe(colour)}${level}\x1b\\[0m \x1b\\[0m${escapeRe(message)}\x1b\\[0m\n`;
}

function count(text, reSource) {
  return (text.match(new RegExp(reSource, 'g')) ?? []).length;
}

test('a failed lookup and an undecodable peer item are recorded and the check goes on', async () => {
  const name = uniqueName('faults');
  created.push(name);
  const item = (id, sk, v) => ({ id: { S: id }, sk: { N: String(sk) }, g: { S: 'g' }, v: { N: String(v) } });
  const failing = item('fail-marker', 1, 10);
  const garbled = item('garbled-marker', 2, 20);
  const fine = item('fine', 3, 30);
  const shape = { name, pk: ['id', 'S'], sk: ['sk', 'N'], lsis: [{ name: 'by_g', sk: ['g', 'S'] }] };
  await createPair(shape, [failing, garbled, fine], [failing, garbled, fine]);

  const fault = await startFaultServer(DDB_ENDPOINT);
  servers.push(fault);
  await fault.addRules([
    { op: 'GetItem', bodyContains: 'fail-marker', ...errorAnswer(400, 'ValidationException', 'injected failure') },
    // the peer item comes back with a number that cannot be read
    { op: 'GetItem', bodyContains: 'garbled-marker', action: 'respond', status: 200, body: { Item: { ...garbled, v: { N: 'abc' } } } },
  ]);

  const run = await runCheck({ sourceTable: name, target: { endpoint_url: fault.url } });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  assert.equal(run.stderr, '');
  // a validation error is not retried: one lookup from the base check, one from the index check
  const log = await fault.log();
  assert.equal(log.filter((r) => r.op === 'GetItem' && r.body.includes('fail-marker')).length, 2);

  const lbl = label(name, name);
  const clientError = `ValidationException: injected failure\n\tstatus code: 400, request id: ${FAULT_REQUEST_ID}`;
  const queryFailed = `peer dynamodb query failed[${clientError}]`;
  const indexQueryFailed = `index[by_g] peer dynamodb query failed[${clientError}]`;
  assert.equal(count(run.stdout, colouredLine('ERROR', `${lbl} ${queryFailed}`)), 1, run.stdout);
  assert.equal(count(run.stdout, colouredLine('ERROR', `${lbl} ${indexQueryFailed}`)), 1, run.stdout);

  const records = run.report.records.map((r) => r.value);
  const garbledRecord = records.find((r) => r.type === 'item_error' && r.key.id === 'garbled-marker');
  assert.ok(garbledRecord, JSON.stringify(records));
  const decodeError = garbledRecord.error;
  assert.ok(decodeError.includes('"abc"') && decodeError.endsWith('invalid syntax'), decodeError);
  // the ERROR line has the decoder's text on one line
  const unmarshal = `${lbl} unmarshal peer dynamodb result failed[${decodeError.replace(/\n/g, ' ')}]`;
  assert.equal(count(run.stdout, colouredLine('ERROR', unmarshal)), 2, run.stdout);
  assert.ok(run.info.includes(completedLine({ compared: 3, error: 2 })), run.info.join('\n'));
  assert.deepEqual(run.info.slice(-3), END_BANNER);

  assert.ok(run.report.closed);
  const common = { table: name, base: 'source', peer: 'target' };
  const idx = { index_name: 'by_g' };
  assertRecords(run.report, [
    [
      { type: 'item_error', ...common, key: keyOf(failing, 'id', 'sk'), base_item: itemAsReport(failing), peer_item: null, error: queryFailed },
      { type: 'item_error', ...common, key: keyOf(garbled, 'id', 'sk'), base_item: itemAsReport(garbled), error: decodeError },
    ],
    [{ type: 'table_summary', ...common, summary: { compared: 3, diff: 0, missing: 0, error: 2 } }],
    [
      {
        type: 'index_item_error', ...common, ...idx, key: keyOf(failing, 'id', 'sk'), base_item: itemAsReport(failing),
        peer_item: null, error: indexQueryFailed,
      },
      {
        type: 'index_item_error', ...common, ...idx, key: keyOf(garbled, 'id', 'sk'), base_item: itemAsReport(garbled),
        error: `index[by_g] unmarshal failed: ${decodeError}`,
      },
    ],
    [{ type: 'index_summary', ...common, ...idx, summary: { compared: 3, diff: 0, missing: 0, error: 2 } }],
  ]);
});

test('a Scan that fails after its retries crashes the run with status 2', async () => {
  const name = uniqueName('scanfail');
  created.push(name);
  const items = [1, 2, 3].map((i) => ({ id: { S: `k${i}` } }));
  await createPair({ name, pk: ['id', 'S'] }, items, items);

  const fault = await startFaultServer(DDB_ENDPOINT);
  servers.push(fault);
  await fault.addRules([{ op: 'Scan', ...errorAnswer(500, 'InternalServerError', 'injected scan failure') }]);

  const run = await runCheck({ sourceTable: name, source: { endpoint_url: fault.url } });
  assert.equal(run.status, 2, run.stdout + run.stderr);
  // a status 500 is retried three times
  assert.equal((await fault.log()).filter((r) => r.op === 'Scan').length, 4);

  const message =
    `${label(name, name)} fetcher segment=0/1 scan failed[InternalServerError: injected scan failure\n` +
    `\tstatus code: 500, request id: ${FAULT_REQUEST_ID}]`;
  // once coloured, once in the default writer's layout
  assert.equal(count(run.stdout, colouredLine('CRIT', message)), 1, run.stdout);
  const plain = `\\[${TIME} \\S+ \\d{4}/\\d\\d/\\d\\d\\] \\[CRIT\\] \\(.+?\\) ${escapeRe(message)}\n`;
  assert.equal(count(run.stdout, plain), 1, run.stdout);
  assert.ok(run.stderr.includes(message), run.stderr);
  assert.ok(!run.info.some((m) => m.startsWith('Check completed')), run.info.join('\n'));
  assert.ok(!run.info.includes(END_BANNER[1]));

  // the report stops after its header: no records, no tail
  assert.equal(run.report.closed, false);
  assert.equal(run.report.records.length, 0);
  assert.ok(run.report.text.endsWith(',"records":[\n'));
});

// Each table is described once, before the report is opened: the report's header, the schema
// check and the data check all read that one answer, so a description that would fail later
// (or say something else) can never reach the check.
test('each table is described once: a later DescribeTable is never sent', async () => {
  const name = uniqueName('outline');
  created.push(name);
  const items = [{ id: { S: 'k1' } }];
  await createPair({ name, pk: ['id', 'S'] }, items, items);

  const fault = await startFaultServer(DDB_ENDPOINT);
  servers.push(fault);
  // the first description passes, any later one would fail
  await fault.addRules([
    { op: 'DescribeTable', times: 1, action: 'pass' },
    { op: 'DescribeTable', ...errorAnswer(400, 'ValidationException', 'injected describe failure') },
  ]);

  const run = await runCheck({ sourceTable: name, source: { endpoint_url: fault.url } });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  assert.deepEqual(run.errors, []);
  const describes = (await fault.log()).filter((r) => r.op === 'DescribeTable');
  assert.equal(describes.length, 1);
  assert.equal(run.report.closed, true);
  assertRecords(run.report, [
    [{ type: 'table_summary', table: name, base: 'source', peer: 'target', summary: { compared: 1, diff: 0, missing: 0, error: 0 } }],
  ]);
});

test('number texts that DynamoDB Local would normalise are read as numbers', async () => {
  const name = uniqueName('numtext');
  created.push(name);
  const item = { id: { S: 'numtext-marker' }, a: { N: '1' }, b: { N: '1' }, c: { N: '1' }, d: { NS: ['1.5', '2'] }, e: { N: '2.5' } };
  await createPair({ name, pk: ['id', 'S'] }, [item], [item]);

  const fault = await startFaultServer(DDB_ENDPOINT);
  servers.push(fault);
  // the peer item as a service that keeps number texts verbatim could send it
  const peer = { id: item.id, a: { N: '1.0' }, b: { N: '1E0' }, c: { N: '10E-1' }, d: { NS: ['2', '1.50'] }, e: { N: '2.000' } };
  await fault.addRules([{ op: 'GetItem', action: 'respond', status: 200, body: { Item: peer } }]);

  const run = await runCheck({ sourceTable: name, target: { endpoint_url: fault.url } });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  assert.deepEqual(run.errors, []);
  const common = { table: name, base: 'source', peer: 'target' };
  assertRecords(run.report, [
    [{
      type: 'item_diff', ...common, key: { id: 'numtext-marker' },
      base_item: { a: 1, b: 1, c: 1, d: [1.5, 2], e: 2.5, id: 'numtext-marker' },
      peer_item: { a: 1, b: 1, c: 1, d: [2, 1.5], e: 2, id: 'numtext-marker' },
      cmp_diff: 'e: 2.5 -> 2',
    }],
    [{ type: 'table_summary', ...common, summary: { compared: 1, diff: 1, missing: 0, error: 0 } }],
  ]);
});
