// A few thousand items: four scan segments compare every item exactly once, and the sampler
// checks fewer items, the same ones in two runs with one scan segment.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createPair, dropPair, uniqueName } from './lib/ddb.mjs';
import { runCheck, assertAllColoured, assertCompletedRun, completedLine } from './lib/check.mjs';

const COUNT = 3000;
const name = uniqueName('parallel');
const keyText = (i) => `k${String(i).padStart(5, '0')}`;

before(async () => {
  const source = [];
  const target = [];
  for (let i = 0; i < COUNT; i++) {
    const base = { id: { S: keyText(i) }, n: { N: String(i) }, pad: { S: 'x'.repeat(50) } };
    source.push(base);
    // every other item differs, so that its key shows up in exactly one record
    target.push(i % 2 ? { ...base, n: { N: String(i + 1) } } : base);
  }
  await createPair({ name, pk: ['id', 'S'] }, source, target);
});
after(() => dropPair(name));

const diffKeys = (report) =>
  report.records.filter((r) => r.value.type === 'item_diff').map((r) => r.value.key.id);

test('scan_parallel 4: every item compared exactly once', async () => {
  const top = { scan_parallel: 4, check_parallel: 4, qps_full_batch_num: 64 };
  const run = await runCheck({ sourceTable: name, top });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  assert.equal(run.stderr, '');
  assertAllColoured(run.stdout);
  assert.deepEqual(run.errors, []);
  assertCompletedRun(run, { sourceTable: name, scan: 4, check: 4, counts: { compared: COUNT, diff: COUNT / 2 } });

  const keys = diffKeys(run.report);
  const expected = [];
  for (let i = 1; i < COUNT; i += 2) expected.push(keyText(i));
  assert.deepEqual(keys.sort(), expected);
  const summary = run.report.records.at(-1).value;
  assert.deepEqual(summary.summary, { compared: COUNT, diff: COUNT / 2, missing: 0, error: 0 });
  // the item_diff for n: i -> i + 1 is exact for one of them
  const one = run.report.records.find((r) => r.value.key?.id === keyText(7));
  assert.equal(one.value.cmp_diff, 'n: 7 -> 8');
});

test('sample: fewer items compared, the same ones in two runs with one scan segment', async () => {
  const top = { sample: 300, scan_parallel: 1 };
  const first = await runCheck({ sourceTable: name, top });
  const second = await runCheck({ sourceTable: name, top });
  for (const run of [first, second]) {
    assert.equal(run.status, 0, run.stdout + run.stderr);
    assert.equal(run.report.meta.sample, 300);
  }
  const compared = first.report.records.at(-1).value.summary.compared;
  // each item is drawn with probability 300/3000: far from both 0 and every item
  assert.ok(compared > 100 && compared < 600, `compared ${compared}`);
  assert.deepEqual(second.report.records.at(-1).value.summary, first.report.records.at(-1).value.summary);
  assert.deepEqual(diffKeys(second.report).sort(), diffKeys(first.report).sort());
  const diff = diffKeys(first.report).length;
  assert.ok(first.info.includes(completedLine({ compared, diff })), first.info.join('\n'));
});
