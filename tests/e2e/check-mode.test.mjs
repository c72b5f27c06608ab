// check_mode "target": the target table is scanned and looked up in the source table, so the
// checker label, the records' roles and the difference text's sides all swap.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createTable, putItems, deleteTable, uniqueName, SOURCE_KEY, TARGET_KEY } from './lib/ddb.mjs';
import { assertHeader, assertRecords, metaFor, tableDesc } from './lib/report.mjs';
import { itemAsReport, keyOf } from './lib/items.mjs';
import { runCheck, assertAllColoured, assertCompletedRun } from './lib/check.mjs';

const sourceTable = uniqueName('mode_src');
const targetTable = uniqueName('mode_tgt');
after(() => Promise.all([deleteTable(SOURCE_KEY, sourceTable), deleteTable(TARGET_KEY, targetTable)]));

test('check_mode target scans the target table and names it base', async () => {
  const equal = { id: { S: 'k1' }, v: { N: '1' } };
  const srcK2 = { id: { S: 'k2' }, v: { N: '2' }, only_src: { S: 's' } };
  const tgtK2 = { id: { S: 'k2' }, v: { N: '2' }, only_tgt: { N: '7' } };
  const onlyTarget = { id: { S: 'k3' }, v: { N: '3' } };
  const onlySource = { id: { S: 'k4' }, v: { N: '4' } };
  await Promise.all([
    createTable(SOURCE_KEY, { name: sourceTable, pk: ['id', 'S'] }),
    createTable(TARGET_KEY, { name: targetTable, pk: ['id', 'S'] }),
  ]);
  await Promise.all([
    putItems(SOURCE_KEY, sourceTable, [equal, srcK2, onlySource]),
    putItems(TARGET_KEY, targetTable, [equal, tgtK2, onlyTarget]),
  ]);

  const top = { check_mode: 'target', check_parallel: 2 };
  const run = await runCheck({ sourceTable, targetTable, top });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  assert.equal(run.stderr, '');
  assertAllColoured(run.stdout);
  assert.deepEqual(run.errors, []);
  assert.deepEqual(run.warnings, []);
  // the label reads baseTable[target table] peerTable[source table]; the arrow stays source -> target
  assertCompletedRun(run, {
    sourceTable,
    targetTable,
    mode: 'target',
    check: 2,
    counts: { compared: 3, diff: 1, missing: 1 },
  });

  assertHeader(run.report, metaFor({
    sourceTable, targetTable, top,
    sourceDesc: tableDesc(sourceTable, 'id'),
    targetDesc: tableDesc(targetTable, 'id'),
  }));
  const common = { table: targetTable, base: 'target', peer: 'source' };
  assertRecords(run.report, [
    [
      {
        type: 'item_diff', ...common, key: keyOf(tgtK2, 'id'), base_item: itemAsReport(tgtK2), peer_item: itemAsReport(srcK2),
        // "source" and "target" in the text always mean the base and the peer item
        cmp_diff: ['only_src: (missing in source) -> "s"', 'only_tgt: 7 -> (missing in target)'],
      },
      {
        type: 'item_missing_in_peer', ...common, missing_in: 'source', key: keyOf(onlyTarget, 'id'),
        base_item: itemAsReport(onlyTarget), missing: 'peer dynamodb item not found',
      },
    ],
    [{ type: 'table_summary', ...common, summary: { compared: 3, diff: 1, missing: 1, error: 0 } }],
  ]);
});
