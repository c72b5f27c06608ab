// The retry options through the real binary, with the fault server in front of the target:
// max_retries bounds the retries of a lookup, and adaptive_rate turns a throttling window longer
// than the whole retry budget into a slower check instead of errors.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createPair, dropPair, uniqueName, DDB_ENDPOINT } from './lib/ddb.mjs';
import { startFaultServer, errorAnswer, FAULT_REQUEST_ID } from './lib/fault.mjs';
import { runCheck, completedLine } from './lib/check.mjs';

const created = [];
const servers = [];
after(async () => {
  await Promise.all(servers.map((s) => s.stop()));
  await Promise.all(created.map(dropPair));
});

async function pairWithFaultyTarget(prefix, count) {
  const name = uniqueName(prefix);
  created.push(name);
  const items = Array.from({ length: count }, (_, i) => ({ id: { S: `k${i}` }, v: { N: String(i) } }));
  await createPair({ name, pk: ['id', 'S'] }, items, items);
  const fault = await startFaultServer(DDB_ENDPOINT);
  servers.push(fault);
  return { name, fault };
}

const getItemsOf = async (fault, id) =>
  (await fault.log()).filter((r) => r.op === 'GetItem' && r.body.includes(`"${id}"`)).length;

test('max_retries = 0: a failed lookup is not tried again; by default it is', async () => {
  const { name, fault } = await pairWithFaultyTarget('noretry', 3);
  const once = { op: 'GetItem', bodyContains: '"k1"', times: 1, ...errorAnswer(500, 'InternalServerError', 'injected') };

  await fault.addRules([once]);
  const plain = await runCheck({ sourceTable: name, target: { endpoint_url: fault.url } });
  assert.equal(plain.status, 0, plain.stdout + plain.stderr);
  assert.ok(plain.info.includes(completedLine({ compared: 3 })), plain.info.join('\n'));
  assert.equal(await getItemsOf(fault, 'k1'), 2);

  await fault.addRules([once]);
  const before = await getItemsOf(fault, 'k1');
  const run = await runCheck({ sourceTable: name, top: { max_retries: 0 }, target: { endpoint_url: fault.url } });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  assert.ok(run.info.includes(completedLine({ compared: 3, error: 1 })), run.info.join('\n'));
  assert.equal((await getItemsOf(fault, 'k1')) - before, 1);
  const failed = run.report.records.map((r) => r.value).find((r) => r.type === 'item_error');
  assert.equal(
    failed.error,
    `peer dynamodb query failed[InternalServerError: injected\n\tstatus code: 500, request id: ${FAULT_REQUEST_ID}]`,
  );
});

// Three retries wait at most 7 s in all: a 7.5 s window outlasts them.
test('adaptive_rate: a check through a throttling window finishes without errors', async () => {
  const { name, fault } = await pairWithFaultyTarget('adaptive', 30);
  await fault.addRules([{ op: 'GetItem', action: 'throttle', forMs: 7500 }]);
  const run = await runCheck({
    sourceTable: name,
    top: { adaptive_rate: true, check_parallel: 8 },
    target: { endpoint_url: fault.url },
  });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  assert.ok(run.info.includes(completedLine({ compared: 30 })), run.info.join('\n'));
  assert.deepEqual(run.errors, []);
  // The check rode through the whole window: a throttled lookup can only have succeeded after
  // the window closed, longer after the first throttle than three retries wait. (How many
  // lookups meet the window depends on how many are out when the first throttle comes back.)
  const gets = (await fault.log()).filter((r) => r.op === 'GetItem');
  const throttled = gets.filter((r) => r.action === 'throttle');
  assert.ok(throttled.length >= 1, 'the window was met');
  const lastPass = Math.max(...gets.filter((r) => r.action === 'pass').map((r) => r.t));
  assert.ok(lastPass - throttled[0].t >= 7000, `lookups ended ${lastPass - throttled[0].t} ms into the window`);
});
