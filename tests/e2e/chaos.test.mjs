// The chaos matrix: faults of the tables' endpoints, injected by the fault server in front of
// DynamoDB Local, one row each with the outcome written down. A row either finishes with exact
// counters (its faults were retried away, or recorded as failed lookups), or fails loudly: status
// 2 and one clear CRIT message, with every record written before it intact JSON.
//
// Both sides go through the one fault server (they differ by account, as DynamoDB Local keeps one
// set of tables per access key): the base table's Scans and the peer's GetItems are told apart by
// their operation. Lookups go one at a time, so that which lookup meets which fault is fixed.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createPair, dropPair, uniqueName, DDB_ENDPOINT } from './lib/ddb.mjs';
import { startFaultServer } from './lib/fault.mjs';
import { runCheck, label } from './lib/check.mjs';

const created = [];
const servers = [];
after(async () => {
  await Promise.all(servers.map((s) => s.stop()));
  await Promise.all(created.map(dropPair));
});

const ITEMS = 30;
const items = Array.from({ length: ITEMS }, (_, i) => ({
  id: { S: `k${String(i).padStart(2, '0')}` },
  v: { N: String(i * 7) },
}));
// Three Scan pages of ten items.
const TOP = { check_parallel: 1, qps_full_batch_num: 10 };

// The client's texts for a refused connection, a cut one and a time limit; the port and the
// milliseconds are masked (see masked below).
const SEND_FAILED = 'RequestError: send request failed\ncaused by: ';
const REFUSED = `${SEND_FAILED}Couldn't connect to server: Failed to connect to 127.0.0.1 port PORT after N ms: Couldn't connect to server`;
const CUT = `${SEND_FAILED}Failure when receiving data from the peer: Recv failure: Connection reset by peer`;
const TIMED_OUT = `${SEND_FAILED}Timeout was reached: Operation timed out after N milliseconds with 0 bytes received`;
const MALFORMED =
  'SerializationError: failed decoding response\n\tstatus code: 200, request id: \ncaused by: malformed JSON: ' +
  'The JSON document has an improper structure: missing or superfluous commas, braces, missing keys, etc.';
const TRUNCATED = (left) =>
  'SerializationError: failed reading response\n\tstatus code: 200, request id: \ncaused by: Transferred a partial ' +
  `file: transfer closed with ${left} bytes remaining to read`;
const THROTTLED =
  'ProvisionedThroughputExceededException: The level of configured provisioned throughput for the table was ' +
  'exceeded.\n\tstatus code: 400, request id: fault-throttle';
const BAD_CRC = 'CRC32CheckFailed: CRC32 integrity check failed\n\tstatus code: 200, request id: REQUEST';
const queryFailed = (error) => `peer dynamodb query failed[${error}]`;
const scanFailed = (error) => (lbl) => `${lbl} fetcher segment=0/1 scan failed[${error}]`;

// What varies from run to run in the client's texts: the fault server's port, the milliseconds a
// refused connection or a time limit took, the request id DynamoDB Local makes up.
function masked(text) {
  return text
    .replace(/port \d+ after \d+ ms/g, 'port PORT after N ms')
    .replace(/timed out after \d+ milliseconds/g, 'timed out after N milliseconds')
    .replace(/request id: [0-9a-f-]{36}/g, 'request id: REQUEST');
}

// A row: the fault server's rules, options laid over TOP (top, and source/target for the
// sides), where the base side goes (`baseDirect`: straight to DynamoDB Local, so that only the
// peer is hurt; `peerDirect` likewise), and the outcome:
//   finishes: { summary, errors: { error text: how many item_error records carry it } }
//   fails: the CRIT message (given the label), `closed`: whether the report has its closing line,
//          `records`: the records, by type, written before (each must parse).
const ROWS = [
  {
    name: 'the base endpoint killed during the scan: the Scan fails after its retries',
    peerDirect: true,
    rules: [{ op: 'Scan', bodyContains: 'ExclusiveStartKey', action: 'die' }],
    fails: scanFailed(REFUSED),
    closed: false,
    records: {},
  },
  {
    name: 'the peer killed during the lookups, no retries: every lookup left is a failed one',
    top: { max_retries: 0 },
    baseDirect: true,
    rules: [{ op: 'GetItem', times: 5, action: 'pass' }, { op: 'GetItem', action: 'die' }],
    finishes: { summary: { compared: 30, diff: 0, missing: 0, error: 25 }, errors: { [CUT]: 1, [REFUSED]: 24 } },
  },
  {
    name: 'a dead peer with max_errors: the run stops at the third error',
    top: { max_errors: 3 },
    baseDirect: true,
    rules: [{ op: 'GetItem', times: 5, action: 'pass' }, { op: 'GetItem', action: 'die' }],
    fails: () => `Stopped after 3 lookup errors (max_errors): ${REFUSED}`,
    closed: true,
    records: { item_error: 3, table_summary: 1 },
    summary: { compared: 8, diff: 0, missing: 0, error: 3, aborted: true },
    errors: { [REFUSED]: 3 },
  },
  {
    name: 'a throttling window longer than the retries of the first two lookups',
    top: { max_retries: 1 },
    rules: [{ op: 'GetItem', times: 4, action: 'throttle' }],
    finishes: { summary: { compared: 30, diff: 0, missing: 0, error: 2 }, errors: { [THROTTLED]: 2 } },
  },
  {
    name: 'resets on every third lookup and every second Scan: all retried away',
    rules: [
      { op: 'GetItem', every: 3, action: 'reset' },
      { op: 'Scan', every: 2, action: 'reset' },
    ],
    finishes: { summary: { compared: 30, diff: 0, missing: 0, error: 0 }, errors: {} },
  },
  {
    name: 'answers slower than the time limit for every attempt of the first lookup',
    target: { request_timeout_ms: 200 },
    rules: [{ op: 'GetItem', times: 4, delayMs: 1000, action: 'pass' }],
    finishes: { summary: { compared: 30, diff: 0, missing: 0, error: 1 }, errors: { [TIMED_OUT]: 1 } },
  },
  {
    name: 'wrong CRCs on every second answer: all retried away',
    rules: [
      { op: 'GetItem', every: 2, action: 'bad-crc' },
      { op: 'Scan', every: 2, action: 'bad-crc' },
    ],
    finishes: { summary: { compared: 30, diff: 0, missing: 0, error: 0 }, errors: {} },
  },
  {
    name: 'wrong CRCs on every attempt of one lookup',
    rules: [{ op: 'GetItem', bodyContains: '"k03"', action: 'bad-crc' }],
    finishes: { summary: { compared: 30, diff: 0, missing: 0, error: 1 }, errors: { [BAD_CRC]: 1 } },
  },
  {
    name: 'a malformed answer to one lookup (not retried)',
    rules: [{ op: 'GetItem', bodyContains: '"k03"', action: 'respond', status: 200, body: '{"Item": {"v": ' }],
    finishes: { summary: { compared: 30, diff: 0, missing: 0, error: 1 }, errors: { [MALFORMED]: 1 } },
  },
  {
    name: 'a truncated answer to every attempt of one lookup',
    rules: [
      {
        op: 'GetItem',
        bodyContains: '"k03"',
        action: 'truncate',
        status: 200,
        body: '{"Item":{"id":{"S":"k03"},"v":{"N":"21"}}}',
      },
    ],
    finishes: { summary: { compared: 30, diff: 0, missing: 0, error: 1 }, errors: { [TRUNCATED(21)]: 1 } },
  },
  {
    name: 'a malformed Scan answer',
    rules: [{ op: 'Scan', action: 'respond', status: 200, body: '{"Items": [' }],
    fails: scanFailed(MALFORMED),
    closed: false,
    records: {},
  },
  {
    name: 'truncated answers to the second Scan page',
    peerDirect: true,
    rules: [
      {
        op: 'Scan',
        bodyContains: 'ExclusiveStartKey',
        action: 'truncate',
        status: 200,
        body: '{"Items":[{"id":{"S":"zz"}}],"Count":1}',
      },
    ],
    fails: scanFailed(TRUNCATED(20)),
    closed: false,
    records: {},
  },
];

function countErrors(records) {
  const errors = {};
  for (const r of records) {
    if (r.value.type !== 'item_error') continue;
    const prefix = 'peer dynamodb query failed[';
    assert.ok(r.value.error.startsWith(prefix) && r.value.error.endsWith(']'), r.value.error);
    const text = masked(r.value.error.slice(prefix.length, -1));
    errors[text] = (errors[text] ?? 0) + 1;
    assert.equal(r.value.peer_item, null);
  }
  return errors;
}

function recordTypes(records) {
  const types = {};
  for (const r of records) types[r.value.type] = (types[r.value.type] ?? 0) + 1;
  return types;
}

for (const row of ROWS) {
  test(`chaos: ${row.name}`, async () => {
    const name = uniqueName('chaos');
    created.push(name);
    await createPair({ name, pk: ['id', 'S'] }, items, items);
    const fault = await startFaultServer(DDB_ENDPOINT);
    servers.push(fault);
    await fault.addRules(row.rules);

    const run = await runCheck({
      sourceTable: name,
      top: { ...TOP, ...(row.top ?? {}) },
      source: { endpoint_url: row.baseDirect ? DDB_ENDPOINT : fault.url, ...(row.source ?? {}) },
      target: { endpoint_url: row.peerDirect ? DDB_ENDPOINT : fault.url, ...(row.target ?? {}) },
    });
    const out = run.stdout + run.stderr;
    // readReport has parsed every record line; a report is there whatever the outcome
    assert.ok(run.report, out);
    const records = run.report.records;
    const summaries = records.filter((r) => r.value.type === 'table_summary');

    if (row.finishes) {
      assert.equal(run.status, 0, out);
      assert.equal(run.stderr, '');
      assert.ok(run.report.closed);
      assert.equal(summaries.length, 1, out);
      assert.deepEqual(summaries[0].value.summary, row.finishes.summary);
      assert.deepEqual(countErrors(records), row.finishes.errors);
      assert.deepEqual(recordTypes(records), {
        table_summary: 1,
        ...(row.finishes.summary.error ? { item_error: row.finishes.summary.error } : {}),
      });
      return;
    }
    assert.equal(run.status, 2, out);
    assert.equal(masked(run.stderr), `${row.fails(label(name, name))}\n`);
    assert.equal(run.report.closed, row.closed);
    assert.deepEqual(recordTypes(records), row.records);
    if (row.summary) assert.deepEqual(summaries[0].value.summary, row.summary);
    if (row.errors) assert.deepEqual(countErrors(records), row.errors);
    assert.ok(!run.info.some((m) => m.startsWith('Check completed')), run.info.join('\n'));
  });
}
