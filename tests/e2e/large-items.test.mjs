// Items at DynamoDB's limits round-trip exactly through scan, decoding, comparison and report:
// an item near the 400 KB limit, maps nested to the 32-level limit, sets of thousands of members,
// a binary holding every byte value, and keys in non-ASCII text. Identical tables are clean; a
// difference deep inside an item is reported under its top-level name with both whole values.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createPair, dropPair, uniqueName } from './lib/ddb.mjs';
import { assertRecords } from './lib/report.mjs';
import { itemAsReport, keyOf } from './lib/items.mjs';
import { runCheck } from './lib/check.mjs';

const created = [];
after(() => Promise.all(created.map(dropPair)));

const S = (s) => ({ S: s });
const key = (what) => S(`ключ-🔑-日本語-${what}`);

// A string attribute that brings the item close to 400 KB (counted in UTF-8 bytes, names included).
const bigText = 'ü'.repeat(100_000) + 'x'.repeat(195_000); // 395,000 bytes
// `depth` maps inside each other (the attribute's own map is level 1) around `leaf`.
function nested(depth, leaf) {
  let value = S(leaf);
  for (let i = 0; i < depth; i++) value = { M: { [`n${i % 10}`]: value } };
  return value;
}
// The difference text of nested(depth, leaf): the outer map as {name:value}, the maps inside it
// as map[name:value], texts bare inside them.
function nestedText(depth, leaf) {
  let text = leaf;
  for (let i = 0; i < depth - 1; i++) text = `map[n${i % 10}:${text}]`;
  return `{n${(depth - 1) % 10}:${text}}`;
}
const everyByte = Buffer.from(Array.from({ length: 256 }, (_, i) => i));

function items({ deepLeaf = 'bottom', lastByte = 255, bigEnd = 'x' } = {}) {
  const bytes = Buffer.from(everyByte);
  bytes[255] = lastByte;
  return [
    { id: key('big'), big: S(bigText.slice(0, -1) + bigEnd) },
    { id: key('deep'), deep: nested(31, deepLeaf), deepList: { L: [nested(30, 'in a list')] } },
    { id: key('bytes'), every: { B: bytes } },
    {
      id: key('sets'),
      ns: { NS: Array.from({ length: 5000 }, (_, i) => String(i * 3 + 0.5)) },
      ss: { SS: Array.from({ length: 3000 }, (_, i) => `élément ${i} ✓`) },
      bs: { BS: Array.from({ length: 1000 }, (_, i) => Buffer.from([i & 255, i >> 8, 0])) },
    },
  ];
}

test('items at the limits of DynamoDB compare equal with themselves', async () => {
  const name = uniqueName('large');
  created.push(name);
  await createPair({ name, pk: ['id', 'S'] }, items(), items());
  const run = await runCheck({ sourceTable: name, top: { check_parallel: 2 } });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  assert.deepEqual(run.errors, []);
  assert.ok(run.report.closed);
  assertRecords(run.report, [
    [{ type: 'table_summary', table: name, base: 'source', peer: 'target', summary: { compared: 4, diff: 0, missing: 0, error: 0 } }],
  ]);
});

test('a difference at the bottom of each large item is reported with both whole values', async () => {
  const name = uniqueName('large');
  created.push(name);
  const source = items();
  const target = items({ deepLeaf: 'changed', lastByte: 0, bigEnd: 'y' });
  await createPair({ name, pk: ['id', 'S'] }, source, target);
  const run = await runCheck({ sourceTable: name, top: { check_parallel: 2 } });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  assert.ok(run.report.closed);

  const common = { table: name, base: 'source', peer: 'target' };
  const diff = (i, cmp) => ({
    type: 'item_diff', ...common, key: keyOf(source[i], 'id'),
    base_item: itemAsReport(source[i]), peer_item: itemAsReport(target[i]), cmp_diff: cmp,
  });
  const byteList = (last) => `[${[...everyByte.subarray(0, 255), last].join(' ')}]`;
  assertRecords(run.report, [
    [
      diff(0, `big: ${JSON.stringify(bigText)} -> ${JSON.stringify(bigText.slice(0, -1) + 'y')}`),
      diff(1, `deep: ${nestedText(31, 'bottom')} -> ${nestedText(31, 'changed')}`),
      diff(2, `every: ${byteList(255)} -> ${byteList(0)}`),
    ],
    [{ type: 'table_summary', ...common, summary: { compared: 4, diff: 3, missing: 0, error: 0 } }],
  ]);
});
