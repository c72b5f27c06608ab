// check_table_settings: the two tables' settings compared after the key-schema check. Against
// DynamoDB Local: global secondary indexes, time to live, streams, billing mode and deletion
// protection, and its missing DescribeContinuousBackups; through the fault server: encryption,
// table class and point-in-time recovery, which DynamoDB Local does not describe, and a settings
// call that fails.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  CreateTableCommand,
  DeleteTableCommand,
  UpdateTableCommand,
  UpdateTimeToLiveCommand,
} from '@aws-sdk/client-dynamodb';
import { client, putItems, uniqueName, DDB_ENDPOINT, SOURCE_KEY, TARGET_KEY } from './lib/ddb.mjs';
import { startFaultServer, errorAnswer, FAULT_REQUEST_ID } from './lib/fault.mjs';
import { assertRecords } from './lib/report.mjs';
import { runCheck, expectedInfo, assertMessages, maskFoundLsi } from './lib/check.mjs';

const created = [];
const servers = [];
after(async () => {
  await Promise.all(servers.map((s) => s.stop()));
  await Promise.all(created.map(([key, name, isProtected]) => dropTable(key, name, isProtected)));
});

const UNSUPPORTED_PITR =
  'Table settings: pitr not compared: DescribeContinuousBackups is not supported by either endpoint';

// A table with one item and the settings of `spec`:
//   { billing: 'PROVISIONED' (default PAY_PER_REQUEST), gsis: [{ name, pk, projection }],
//     stream: view type, ttl: attribute name, deletionProtection: true }
// where a GSI's projection is 'ALL', 'KEYS_ONLY' or a list of included attributes.
async function createTableWith(accessKeyId, name, spec = {}) {
  const provisioned = spec.billing === 'PROVISIONED';
  const throughput = provisioned ? { ProvisionedThroughput: { ReadCapacityUnits: 5, WriteCapacityUnits: 5 } } : {};
  const attrs = new Map([['id', 'S']]);
  const input = {
    TableName: name,
    KeySchema: [{ AttributeName: 'id', KeyType: 'HASH' }],
    BillingMode: provisioned ? 'PROVISIONED' : 'PAY_PER_REQUEST',
    ...throughput,
  };
  if (spec.gsis?.length) {
    input.GlobalSecondaryIndexes = spec.gsis.map((g) => {
      attrs.set(g.pk, 'S');
      const p = g.projection ?? 'ALL';
      return {
        IndexName: g.name,
        KeySchema: [{ AttributeName: g.pk, KeyType: 'HASH' }],
        Projection: Array.isArray(p) ? { ProjectionType: 'INCLUDE', NonKeyAttributes: p } : { ProjectionType: p },
        ...throughput,
      };
    });
  }
  input.AttributeDefinitions = [...attrs].map(([AttributeName, AttributeType]) => ({ AttributeName, AttributeType }));
  if (spec.stream) input.StreamSpecification = { StreamEnabled: true, StreamViewType: spec.stream };
  if (spec.deletionProtection) input.DeletionProtectionEnabled = true;
  const c = client(accessKeyId);
  created.push([accessKeyId, name, Boolean(spec.deletionProtection)]);
  await c.send(new CreateTableCommand(input));
  if (spec.ttl) {
    await c.send(new UpdateTimeToLiveCommand({ TableName: name, TimeToLiveSpecification: { Enabled: true, AttributeName: spec.ttl } }));
  }
  await putItems(accessKeyId, name, [{ id: { S: 'k1' }, email: { S: 'a@example.com' } }]);
}

async function dropTable(accessKeyId, name, isProtected) {
  const c = client(accessKeyId);
  try {
    if (isProtected) await c.send(new UpdateTableCommand({ TableName: name, DeletionProtectionEnabled: false }));
    await c.send(new DeleteTableCommand({ TableName: name }));
  } catch (e) {
    if (e.name !== 'ResourceNotFoundException') throw e;
  }
}

// The same table name on both accounts, each side with its settings.
async function createPairWith(prefix, sourceSpec, targetSpec) {
  const name = uniqueName(prefix);
  await Promise.all([createTableWith(SOURCE_KEY, name, sourceSpec), createTableWith(TARGET_KEY, name, targetSpec)]);
  return name;
}

const settingsRecord = (table, peer, setting, source, target) => ({
  type: 'table_settings_diff',
  table,
  peer,
  setting,
  source,
  target,
});

const summaryRecord = (table) => ({
  type: 'table_summary',
  table,
  base: 'source',
  peer: 'target',
  summary: { compared: 1, diff: 0, missing: 0, error: 0 },
});

const gsiDesc = (pk, projection = 'ALL', nonKey = []) => ({
  key_schema: { partition_key: pk },
  non_key_attributes: nonKey,
  projection,
});

const byEmail = { name: 'by_email', pk: 'email' };
const full = { billing: 'PROVISIONED', gsis: [byEmail], stream: 'NEW_IMAGE', ttl: 'expires', deletionProtection: true };

// [case, source settings, target settings, expected settings: [setting, source, target]]
const cases = [
  ['GSI missing on the target', { gsis: [byEmail] }, {}, [['gsi.by_email', gsiDesc('email'), null]]],
  ['GSI with another projection', { gsis: [byEmail] }, { gsis: [{ ...byEmail, projection: 'KEYS_ONLY' }] },
    [['gsi.by_email.projection', 'ALL', 'KEYS_ONLY']]],
  ['GSI with other included attributes', { gsis: [{ ...byEmail, projection: ['b'] }] },
    { gsis: [{ ...byEmail, projection: ['b', 'a'] }] }, [['gsi.by_email.non_key_attributes', ['b'], ['a', 'b']]]],
  ['TTL on the source only', { ttl: 'expires' }, {},
    [['ttl.attribute', 'expires', null], ['ttl.status', 'ENABLED', 'DISABLED']]],
  ['stream view type', { stream: 'NEW_IMAGE' }, { stream: 'NEW_AND_OLD_IMAGES' },
    [['stream.view_type', 'NEW_IMAGE', 'NEW_AND_OLD_IMAGES']]],
  ['billing mode', { billing: 'PROVISIONED' }, {}, [['billing_mode', 'PROVISIONED', 'PAY_PER_REQUEST']]],
  ['deletion protection', {}, { deletionProtection: true }, [['deletion_protection', false, true]]],
];

for (const [what, sourceSpec, targetSpec, expected] of cases) {
  test(`table settings against DynamoDB Local: ${what}`, async () => {
    const name = await createPairWith('settings', sourceSpec, targetSpec);
    const run = await runCheck({ sourceTable: name, top: { check_table_settings: true } });
    assert.equal(run.status, 0, run.stdout + run.stderr);
    assert.equal(run.stderr, '');
    assert.ok(run.report.closed);
    assertRecords(run.report, [
      expected.map(([setting, source, target]) => settingsRecord(name, name, setting, source, target)),
      [summaryRecord(name)],
    ]);
    assert.ok(run.info.includes(`Table settings: ${expected.length} differences`), run.info.join('\n'));
    assert.deepEqual(run.warnings, [UNSUPPORTED_PITR]);
  });
}

test('identical settings give no record and the match line, between the schema check and the data check', async () => {
  const name = await createPairWith('settings_same', full, full);
  const run = await runCheck({ sourceTable: name, top: { check_table_settings: true } });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  assertRecords(run.report, [[summaryRecord(name)]]);
  const exp = expectedInfo({ sourceTable: name, counts: { compared: 1 } });
  const passed = exp.ordered.indexOf('\x1b[32mTable schema validation passed');
  exp.ordered.splice(passed + 1, 0, 'Table settings match');
  assertMessages(maskFoundLsi(run.info, exp.lbl, []), exp);
  assert.deepEqual(run.warnings, [UNSUPPORTED_PITR]);
});

test('without check_table_settings nothing is compared and no settings call is sent', async () => {
  const name = await createPairWith('settings_off', { ttl: 'expires', gsis: [byEmail] }, {});
  const fault = await startFaultServer(DDB_ENDPOINT);
  servers.push(fault);
  const run = await runCheck({ sourceTable: name, source: { endpoint_url: fault.url }, target: { endpoint_url: fault.url } });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  assertRecords(run.report, [[summaryRecord(name)]]);
  assert.ok(!run.info.some((m) => m.startsWith('Table settings')), run.info.join('\n'));
  assert.deepEqual(run.warnings, []);
  const ops = new Set((await fault.log()).map((r) => r.op));
  assert.deepEqual([...ops].sort(), ['DescribeTable', 'GetItem', 'Scan']);
});

test('settings are still compared when the key schemas differ', async () => {
  const sourceTable = uniqueName('settings_schema_src');
  const targetTable = uniqueName('settings_schema_tgt');
  await createTableWith(SOURCE_KEY, sourceTable, { gsis: [byEmail] });
  // another partition key: "key" instead of "id"
  const c = client(TARGET_KEY);
  created.push([TARGET_KEY, targetTable]);
  await c.send(new CreateTableCommand({
    TableName: targetTable,
    KeySchema: [{ AttributeName: 'key', KeyType: 'HASH' }],
    AttributeDefinitions: [{ AttributeName: 'key', AttributeType: 'S' }],
    BillingMode: 'PAY_PER_REQUEST',
  }));
  const run = await runCheck({ sourceTable, targetTable, top: { check_table_settings: true } });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  const mismatch = 'partition key mismatch: source[id] vs target[key]';
  assertRecords(run.report, [
    [{ type: 'table_schema_diff', table: sourceTable, peer: targetTable, error: mismatch }],
    [settingsRecord(sourceTable, targetTable, 'gsi.by_email', gsiDesc('email'), null)],
  ]);
  assert.deepEqual(run.errors, [`Table schema mismatch, skip data checking: ${mismatch}`]);
  assert.ok(run.info.includes('Table settings: 1 differences'), run.info.join('\n'));
  assert.ok(!run.info.some((m) => m.startsWith('Checking ')), run.info.join('\n'));
});

test('encryption, table class and point-in-time recovery through the fault server', async () => {
  const sourceTable = uniqueName('settings_sse_src');
  const targetTable = uniqueName('settings_sse_tgt');
  await Promise.all([createTableWith(SOURCE_KEY, sourceTable), createTableWith(TARGET_KEY, targetTable)]);
  const fault = await startFaultServer(DDB_ENDPOINT);
  servers.push(fault);
  const backups = (status) => ({
    action: 'respond',
    status: 200,
    body: { ContinuousBackupsDescription: { ContinuousBackupsStatus: 'ENABLED', PointInTimeRecoveryDescription: { PointInTimeRecoveryStatus: status } } },
  });
  await fault.addRules([
    {
      op: 'DescribeTable',
      bodyContains: sourceTable,
      action: 'merge',
      merge: {
        Table: {
          SSEDescription: { Status: 'ENABLED', SSEType: 'KMS', KMSMasterKeyArn: 'arn:aws:kms:us-east-1:111122223333:key/1' },
          TableClassSummary: { TableClass: 'STANDARD_INFREQUENT_ACCESS' },
          // the same billing mode as the target's, once written out and once left to its default
          BillingModeSummary: { BillingMode: 'PROVISIONED' },
        },
      },
    },
    {
      op: 'DescribeTable',
      bodyContains: targetTable,
      action: 'merge',
      // the default class written out, and no billing summary: the default billing mode
      merge: { Table: { TableClassSummary: { TableClass: 'STANDARD' }, BillingModeSummary: null } },
    },
    { op: 'DescribeContinuousBackups', bodyContains: sourceTable, ...backups('ENABLED') },
    { op: 'DescribeContinuousBackups', bodyContains: targetTable, ...backups('DISABLED') },
  ]);
  const run = await runCheck({
    sourceTable,
    targetTable,
    top: { check_table_settings: true },
    source: { endpoint_url: fault.url },
    target: { endpoint_url: fault.url },
  });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  assertRecords(run.report, [
    [
      settingsRecord(sourceTable, targetTable, 'pitr', 'ENABLED', 'DISABLED'),
      settingsRecord(sourceTable, targetTable, 'sse.type', 'KMS', 'DEFAULT'),
      settingsRecord(sourceTable, targetTable, 'table_class', 'STANDARD_INFREQUENT_ACCESS', 'STANDARD'),
    ],
    [summaryRecord(sourceTable)],
  ]);
  // the records stand in the order of their setting names
  assert.deepEqual(run.report.records.slice(0, 3).map((r) => r.value.setting), ['pitr', 'sse.type', 'table_class']);
  assert.ok(run.info.includes('Table settings: 3 differences'), run.info.join('\n'));
  assert.deepEqual(run.warnings, []);
});

test('a failed settings call is a WARNING and an error record; an unsupported one only a WARNING', async () => {
  const name = await createPairWith('settings_fail', { ttl: 'expires' }, { ttl: 'expires', billing: 'PROVISIONED' });
  const fault = await startFaultServer(DDB_ENDPOINT);
  servers.push(fault);
  await fault.addRules([
    { op: 'DescribeTimeToLive', ...errorAnswer(400, 'AccessDeniedException', 'injected ttl failure') },
    // the target endpoint offers point-in-time recovery, the source's (DynamoDB Local) does not
    {
      op: 'DescribeContinuousBackups',
      action: 'respond',
      status: 200,
      body: { ContinuousBackupsDescription: { ContinuousBackupsStatus: 'DISABLED' } },
    },
  ]);
  const run = await runCheck({ sourceTable: name, top: { check_table_settings: true }, target: { endpoint_url: fault.url } });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  assert.equal(run.stderr, '');
  const cause = `AccessDeniedException: injected ttl failure\n\tstatus code: 400, request id: ${FAULT_REQUEST_ID}`;
  const error = `DescribeTimeToLive failed for target table[${name}]: ${cause}`;
  assertRecords(run.report, [
    [{ type: 'table_settings_diff', table: name, peer: name, setting: 'ttl', error }],
    [settingsRecord(name, name, 'billing_mode', 'PAY_PER_REQUEST', 'PROVISIONED')],
    [summaryRecord(name)],
  ]);
  assert.deepEqual(run.warnings, [
    `Table settings: ttl not compared: ${error.replace(/\n/g, ' ')}`,
    'Table settings: pitr not compared: DescribeContinuousBackups is not supported by the source endpoint',
  ]);
  assert.ok(run.info.includes('Table settings: 2 differences'), run.info.join('\n'));
  // an access error is not retried
  assert.equal((await fault.log()).filter((r) => r.op === 'DescribeTimeToLive').length, 1);
});
