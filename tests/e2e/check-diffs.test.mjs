// Differences of every kind between two tables with a sort key and a local secondary index:
// which pairs are equal, the exact record of each difference (also through the index), the
// counters and the coloured final line.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createPair, dropPair, uniqueName } from './lib/ddb.mjs';
import { assertHeader, assertRecords, metaFor, tableDesc } from './lib/report.mjs';
import { itemAsReport, keyOf } from './lib/items.mjs';
import { runCheck, assertAllColoured, assertCompletedRun } from './lib/check.mjs';

const S = (s) => ({ S: s });
const N = (n) => ({ N: n });

// [case, source attributes, target attributes or null (absent), difference entries or null]
// The key (id, sk) is added from the case name; `grp` puts an item into the index by_grp.
const pairs = [
  ['equal', { s: S('same'), grp: S('g1') }, { s: S('same'), grp: S('g1') }, null],
  ['changed scalar', { s: S('a'), grp: S('g2') }, { s: S('b'), grp: S('g2') }, ['s: "a" -> "b"']],
  ['list order only', { l: { L: [N('1'), N('2'), N('3')] } }, { l: { L: [N('3'), N('1'), N('2')] } }, null],
  ['nested list order only', { l: { L: [{ L: [S('b'), S('a')] }, { M: { k: S('v') } }] } },
    { l: { L: [{ M: { k: S('v') } }, { L: [S('a'), S('b')] }] } }, null],
  ['string set vs list', { v: { SS: ['a', 'b'] } }, { v: { L: [S('b'), S('a')] } }, null],
  ['number set vs list', { v: { NS: ['10', '9'] } }, { v: { L: [N('9'), N('10')] } }, null],
  ['number text variants', { a: N('1'), b: N('100000000000000000001') }, { a: N('1.0'), b: N('1.00000000000000000001E20') }, null],
  ['numbers past the 17th digit', { b: N('12345678901234567891') }, { b: N('12345678901234567892') },
    ['b: 1.2345678901234567891e+19 -> 1.2345678901234567892e+19']],
  ['missing in target', { s: S('only here'), grp: S('g3') }, null, null],
  ['extra attribute in source', { extra: S('x') }, {}, ['extra: "x" -> (missing in target)']],
  ['extra attribute in target', {}, { extra: N('7') }, ['extra: (missing in source) -> 7']],
  ['binary', { b: { B: Buffer.from('hi') } }, { b: { B: Buffer.from('ho') } }, ['b: [104 105] -> [104 111]']],
  ['nested values', { m: { M: { a: S('x') } }, x: { L: [{ M: { k: S('v') } }] } },
    { m: { M: { a: S('y') } }, x: { L: [{ M: { k: S('w') } }] } }, ['m: {a:x} -> {a:y}', 'x: [{k:v}] -> [{k:w}]']],
  ['number change', { n: N('1'), big: N('1000000') }, { n: N('2'), big: N('2000000') }, ['n: 1 -> 2', 'big: 1e+06 -> 2e+06']],
  ['kind change', { n: N('1') }, { n: S('1') }, ['n: 1 -> "1"']],
  ['null vs absent', { k: { NULL: true } }, {}, ['k: null -> (missing in target)']],
  ['list vs null', { e: { L: [] } }, { e: { NULL: true } }, ['e: [] -> null']],
  ['text escapes', { t: S('a<b>&"c"\nd') }, { t: S('a<b>&"c"\ne') }, ['t: "a<b>&\\"c\\"\\nd" -> "a<b>&\\"c\\"\\ne"']],
];

const created = [];
after(() => Promise.all(created.map(dropPair)));

test('every kind of difference is recorded once with its exact text and counted', async () => {
  const name = uniqueName('diffs');
  created.push(name);
  const source = [];
  const target = [];
  const cases = pairs.map(([what, src, tgt, entries], i) => {
    const key = { id: S(`item ${what}`), sk: N(String(i)) };
    const s = { ...key, ...src };
    const t = tgt && { ...key, ...tgt };
    source.push(s);
    if (t) target.push(t);
    return { what, s, t, entries };
  });
  // items only the target holds: invisible when the source is scanned
  target.push({ id: S('only in target'), sk: N('0'), grp: S('g9') }, { id: S('only in target'), sk: N('1') });
  assert.notEqual(source.length, target.length);

  const shape = { name, pk: ['id', 'S'], sk: ['sk', 'N'], lsis: [{ name: 'by_grp', sk: ['grp', 'S'] }] };
  await createPair(shape, source, target);

  const run = await runCheck({ sourceTable: name, top: { check_parallel: 3 } });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  assert.equal(run.stderr, '');
  assertAllColoured(run.stdout);
  assert.deepEqual(run.errors, []);
  // DynamoDB Local keeps exact item counts
  assert.deepEqual(run.warnings, [`table[${name}] base count[${source.length}] != peer count[${target.length}]`]);

  const diffs = cases.filter((c) => c.entries);
  const counts = { compared: source.length, diff: diffs.length, missing: 1, error: 0 };
  assertCompletedRun(run, {
    sourceTable: name,
    check: 3,
    lsis: [{ name: 'by_grp', pk: 'id', sk: 'grp' }],
    counts,
  });

  const desc = tableDesc(name, 'id', 'sk', [['by_grp', 'grp']]);
  assertHeader(run.report, metaFor({ sourceTable: name, top: { check_parallel: 3 }, sourceDesc: desc, targetDesc: desc }));
  const common = { table: name, base: 'source', peer: 'target' };
  const record = (c, index) => {
    const key = keyOf(c.s, 'id', 'sk');
    const idx = index ? { index_name: 'by_grp' } : {};
    const prefix = index ? 'index_' : '';
    if (!c.t) {
      return {
        type: `${prefix}item_missing_in_peer`, ...common, ...idx, missing_in: 'target', key, base_item: itemAsReport(c.s),
        missing: index ? 'index[by_grp] peer dynamodb item not found' : 'peer dynamodb item not found',
      };
    }
    return {
      type: `${prefix}item_diff`, ...common, ...idx, key, base_item: itemAsReport(c.s), peer_item: itemAsReport(c.t),
      cmp_diff: c.entries.length === 1 ? c.entries[0] : c.entries,
    };
  };
  const inIndex = cases.filter((c) => c.s.grp);
  const indexed = inIndex.filter((c) => c.entries || !c.t);
  assertRecords(run.report, [
    cases.filter((c) => c.entries || !c.t).map((c) => record(c, false)),
    [{ type: 'table_summary', ...common, summary: { compared: counts.compared, diff: counts.diff, missing: 1, error: 0 } }],
    indexed.map((c) => record(c, true)),
    [{ type: 'index_summary', ...common, index_name: 'by_grp', summary: { compared: inIndex.length, diff: 1, missing: 1, error: 0 } }],
  ]);
  assert.ok(run.report.closed);
});
