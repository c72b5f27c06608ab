// Identical tables: a clean report, the full INFO sequence of a run and the final count line.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createPair, dropPair, uniqueName } from './lib/ddb.mjs';
import { assertHeader, assertRecords, metaFor, tableDesc } from './lib/report.mjs';
import { runCheck, assertAllColoured, assertCompletedRun } from './lib/check.mjs';

const created = [];
after(() => Promise.all(created.map(dropPair)));

// Items with every attribute type, nested values and some without the index's sort key.
function sampleItems(n, withSortKey) {
  const items = [];
  for (let i = 0; i < n; i++) {
    const item = {
      id: { S: `user-${i % 7}` },
      score: { N: String(i * 1.5) },
      flag: { BOOL: i % 2 === 0 },
      blob: { B: Buffer.from([i, 255 - i, 0]) },
      tags: { SS: [`t${i}`, 'common'] },
      nums: { NS: [String(i), '0.25'] },
      nested: { M: { list: { L: [{ S: 'x' }, { N: String(i) }, { M: { deep: { NULL: true } } }] }, s: { S: '<&>' } } },
    };
    if (withSortKey) item.seq = { N: String(i) };
    if (i % 3 !== 0) item.city = { S: `city-${i % 4}` };
    items.push(item);
  }
  return items;
}

const cases = [
  {
    name: 'sort key and one local secondary index',
    shape: (name) => ({ name, pk: ['id', 'S'], sk: ['seq', 'N'], lsis: [{ name: 'by_city', sk: ['city', 'S'] }] }),
    items: sampleItems(40, true),
    desc: (name) => tableDesc(name, 'id', 'seq', [['by_city', 'city']]),
    lsis: [{ name: 'by_city', pk: 'id', sk: 'city' }],
    // 40 items, of which every third lacks city and so is not in the index
    indexCompared: 26,
  },
  {
    name: 'partition key only, no index',
    shape: (name) => ({ name, pk: ['id', 'S'] }),
    items: sampleItems(7, false),
    desc: (name) => tableDesc(name, 'id'),
    lsis: [],
  },
];

for (const c of cases) {
  test(`identical tables, ${c.name}: no issues found`, async () => {
    const name = uniqueName('clean');
    created.push(name);
    await createPair(c.shape(name), c.items, c.items);

    const run = await runCheck({ sourceTable: name });
    assert.equal(run.status, 0, run.stdout + run.stderr);
    assert.equal(run.stderr, '');
    assertAllColoured(run.stdout);
    assert.deepEqual(run.errors, []);
    assert.deepEqual(run.warnings, []);
    assertCompletedRun(run, { sourceTable: name, lsis: c.lsis, counts: { compared: c.items.length } });

    assert.ok(run.report.closed);
    assertHeader(run.report, metaFor({ sourceTable: name, sourceDesc: c.desc(name), targetDesc: c.desc(name) }));
    const common = { table: name, base: 'source', peer: 'target' };
    const zero = { diff: 0, missing: 0, error: 0 };
    assertRecords(run.report, [
      [{ type: 'table_summary', ...common, summary: { compared: c.items.length, ...zero } }],
      ...c.lsis.map((l) => [
        { type: 'index_summary', ...common, index_name: l.name, summary: { compared: c.indexCompared, ...zero } },
      ]),
    ]);
  });
}
