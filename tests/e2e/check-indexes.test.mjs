// Local secondary indexes: an index item is compared with the attributes of the peer item that
// the index projects, so identical tables show no index difference whatever the projection, and
// two indexes are checked one after the other in the order of the table description, each with
// its own summary.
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
  // The KEYS_ONLY index item is compared with the keys of the peer item only: no difference.
  groups.keys_by_x.push(
    [{ type: 'index_summary', ...common, index_name: 'keys_by_x', summary: { compared: 5, ...zero } }],
  );
  groups.all_by_y.push(
    [{ type: 'index_summary', ...common, index_name: 'all_by_y', summary: { compared: 3, ...zero } }],
  );
  assertRecords(run.report, [
    [{ type: 'table_summary', ...common, summary: { compared: 5, ...zero } }],
    ...order.flatMap((n) => groups[n]),
  ]);
});

// [case, what the target item changes]: an INCLUDE index sees a change of an included attribute,
// never one of an attribute it does not project.
const includeCases = [
  ['an included attribute', { inc: { S: 'changed' } }, ['inc: "i1" -> "changed"']],
  ['an attribute left out of the index', { other: { S: 'changed' } }, []],
];

for (const [what, change, indexDiff] of includeCases) {
  test(`an INCLUDE index and a change of ${what}`, async () => {
    const table = uniqueName('lsis_include');
    const source = [
      { id: { S: 'p' }, sk: { N: '1' }, x: { S: 'x1' }, inc: { S: 'i1' }, other: { S: 'o1' } },
      { id: { S: 'p' }, sk: { N: '2' }, x: { S: 'x2' }, inc: { S: 'i2' }, other: { S: 'o2' } },
    ];
    const target = [{ ...source[0], ...change }, source[1]];
    await createPair({ name: table, pk: ['id', 'S'], sk: ['sk', 'N'], lsis: [{ name: 'inc_by_x', sk: ['x', 'S'], projection: ['inc'] }] },
      source, target);
    try {
      const run = await runCheck({ sourceTable: table });
      assert.equal(run.status, 0, run.stdout + run.stderr);
      const common = { table, base: 'source', peer: 'target' };
      const zero = { missing: 0, error: 0 };
      const key = keyOf(source[0], 'id', 'sk');
      const [field] = Object.keys(change);
      assertRecords(run.report, [
        [{ type: 'item_diff', ...common, key, base_item: itemAsReport(source[0]), peer_item: itemAsReport(target[0]),
          cmp_diff: `${field}: "${source[0][field].S}" -> "changed"` }],
        [{ type: 'table_summary', ...common, summary: { compared: 2, diff: 1, ...zero } }],
        indexDiff.map((d) => ({
          type: 'index_item_diff', ...common, index_name: 'inc_by_x', key,
          base_item: itemAsReport({ id: source[0].id, sk: source[0].sk, x: source[0].x, inc: source[0].inc }),
          peer_item: itemAsReport(target[0]), cmp_diff: d,
        })),
        [{ type: 'index_summary', ...common, index_name: 'inc_by_x', summary: { compared: 2, diff: indexDiff.length, ...zero } }],
      ]);
    } finally {
      await dropPair(table);
    }
  });
}
