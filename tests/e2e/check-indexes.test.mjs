// Local secondary indexes: a KEYS_ONLY index makes every index item differ from its peer item
// without touching the final counts, and two indexes are checked one after the other in the
// order of the table description, each with its own summary.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { DescribeTableCommand } from '@aws-sdk/client-dynamodb';
import { client, createPair, dropPair, uniqueName, SOURCE_KEY } from './lib/ddb.mjs';
import { assertHeader, assertRecords, metaFor, tableDesc } from './lib/report.mjs';
import { itemAsReport, keyOf } from './lib/items.mjs';
import { runCheck, assertAllColoured, assertCompletedRun } from './lib/check.mjs';

const name = uniqueName('lsis');
after(() => dropPair(name));

test('a KEYS_ONLY index and an ALL index, checked in description order', async () => {
  const items = [];
  for (let i = 0; i < 5; i++) {
    const item = { id: { S: 'p' }, sk: { N: String(i) }, x: { S: `x${i}` }, z: { N: String(i * 10) } };
    if (i < 3) item.y = { S: `y${i}` };
    items.push(item);
  }
  const shape = {
    name,
    pk: ['id', 'S'],
    sk: ['sk', 'N'],
    lsis: [
      { name: 'keys_by_x', sk: ['x', 'S'], projection: 'KEYS_ONLY' },
      { name: 'all_by_y', sk: ['y', 'S'], projection: 'ALL' },
    ],
  };
  await createPair(shape, items, items);
  const described = await client(SOURCE_KEY).send(new DescribeTableCommand({ TableName: name }));
  const order = described.Table.LocalSecondaryIndexes.map((l) => l.IndexName);
  const sortKeyOf = { keys_by_x: 'x', all_by_y: 'y' };

  const run = await runCheck({ sourceTable: name });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  assert.equal(run.stderr, '');
  assertAllColoured(run.stdout);
  assert.deepEqual(run.errors, []);
  assert.deepEqual(run.warnings, []);
  // index differences never reach the final line
  assertCompletedRun(run, {
    sourceTable: name,
    lsis: order.map((n) => ({ name: n, pk: 'id', sk: sortKeyOf[n] })),
    counts: { compared: 5 },
  });

  const desc = tableDesc(name, 'id', 'sk', order.map((n) => [n, sortKeyOf[n]]));
  assertHeader(run.report, metaFor({ sourceTable: name, sourceDesc: desc, targetDesc: desc }));
  const common = { table: name, base: 'source', peer: 'target' };
  const zero = { diff: 0, missing: 0, error: 0 };
  const groups = { keys_by_x: [], all_by_y: [] };
  groups.keys_by_x.push(
    items.map((it) => ({
      type: 'index_item_diff', ...common, index_name: 'keys_by_x', key: keyOf(it, 'id', 'sk'),
      base_item: itemAsReport({ id: it.id, sk: it.sk, x: it.x }),
      peer_item: itemAsReport(it),
      cmp_diff: [
        ...(it.y ? [`y: (missing in source) -> "${it.y.S}"`] : []),
        `z: (missing in source) -> ${it.z.N}`,
      ],
    })),
    [{ type: 'index_summary', ...common, index_name: 'keys_by_x', summary: { compared: 5, diff: 5, missing: 0, error: 0 } }],
  );
  groups.all_by_y.push(
    [{ type: 'index_summary', ...common, index_name: 'all_by_y', summary: { compared: 3, ...zero } }],
  );
  assertRecords(run.report, [
    [{ type: 'table_summary', ...common, summary: { compared: 5, ...zero } }],
    ...order.flatMap((n) => groups[n]),
  ]);
});
