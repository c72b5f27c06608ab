// Tables whose key schemas disagree, or that cannot be described: one "table_schema_diff"
// record, the mismatch ERROR line, a closed report, no data check and status 0, except for a
// table that cannot be reached, which fails the run (status 2) once the report is closed.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createTable, deleteTable, uniqueName, SOURCE_KEY, TARGET_KEY } from './lib/ddb.mjs';
import { assertHeader, assertRecords, metaFor, tableDesc } from './lib/report.mjs';
import { runCheck, assertAllColoured, assertMessages, START_BANNER, END_BANNER } from './lib/check.mjs';

const cleanup = [];
after(() => Promise.all(cleanup.map(([key, name]) => deleteTable(key, name))));

const lsi = (name, sk) => ({ name, sk: [sk, 'S'] });

// [case, source table shape or null (absent), target table shape or null, expected text,
//  target settings]
const cases = [
  ['partition key', { pk: ['id', 'S'] }, { pk: ['key', 'S'] }, 'partition key mismatch: source[id] vs target[key]'],
  ['sort key on one side only', { pk: ['id', 'S'] }, { pk: ['id', 'S'], sk: ['day', 'S'] },
    'sort key mismatch: source[] vs target[day]'],
  ['sort key name', { pk: ['id', 'S'], sk: ['a', 'N'] }, { pk: ['id', 'S'], sk: ['b', 'N'] },
    'sort key mismatch: source[a] vs target[b]'],
  ['index count', { pk: ['id', 'S'], sk: ['s', 'S'], lsis: [lsi('by_a', 'a')] }, { pk: ['id', 'S'], sk: ['s', 'S'] },
    'local secondary index count mismatch: source[1] vs target[0]'],
  ['index name', { pk: ['id', 'S'], sk: ['s', 'S'], lsis: [lsi('by_a', 'a')] },
    { pk: ['id', 'S'], sk: ['s', 'S'], lsis: [lsi('by_b', 'a')] }, 'local secondary index not found in source: by_b'],
  ['index sort key', { pk: ['id', 'S'], sk: ['s', 'S'], lsis: [lsi('idx', 'a')] },
    { pk: ['id', 'S'], sk: ['s', 'S'], lsis: [lsi('idx', 'b')] },
    'local secondary index sort key mismatch for idx: source[a] vs target[b]'],
  // A key attribute of another type is a difference like another name.
  ['partition key type', { pk: ['id', 'S'] }, { pk: ['id', 'B'] }, 'partition key type mismatch for id: source[S] vs target[B]'],
  ['sort key type', { pk: ['id', 'S'], sk: ['day', 'N'] }, { pk: ['id', 'S'], sk: ['day', 'S'] },
    'sort key type mismatch for day: source[N] vs target[S]'],
  ['index sort key type', { pk: ['id', 'S'], sk: ['s', 'S'], lsis: [lsi('idx', 'a')] },
    { pk: ['id', 'S'], sk: ['s', 'S'], lsis: [{ name: 'idx', sk: ['a', 'N'] }] },
    'local secondary index sort key type mismatch for idx (a): source[S] vs target[N]'],
  ['missing source table', null, { pk: ['id', 'S'] }, 'failed to get source table description'],
  ['unreachable target endpoint', { pk: ['id', 'S'] }, { pk: ['id', 'S'] }, 'failed to get target table description',
    { endpoint_url: 'http://127.0.0.1:9' }],
];

const descOf = (name, shape) =>
  tableDesc(name, shape.pk[0], shape.sk?.[0], (shape.lsis ?? []).map((l) => [l.name, l.sk[0]]));

for (const [what, srcSpec, tgtSpec, text, targetSettings = {}] of cases) {
  test(`schema mismatch: ${what}`, async () => {
    const sourceTable = uniqueName('schema_src');
    const targetTable = uniqueName('schema_tgt');
    const creating = [];
    if (srcSpec) {
      cleanup.push([SOURCE_KEY, sourceTable]);
      creating.push(createTable(SOURCE_KEY, { name: sourceTable, ...srcSpec }));
    }
    if (tgtSpec) {
      cleanup.push([TARGET_KEY, targetTable]);
      creating.push(createTable(TARGET_KEY, { name: targetTable, ...tgtSpec }));
    }
    await Promise.all(creating);

    const run = await runCheck({ sourceTable, targetTable, target: targetSettings });
    const unreachable = Boolean(targetSettings.endpoint_url);
    assert.equal(run.status, unreachable ? 2 : 0, run.stdout + run.stderr);
    assert.equal(run.stderr, unreachable ? `checker runs failed[table ${targetTable} could not be described]\n` : '');
    if (!unreachable) assertAllColoured(run.stdout);
    assertMessages(run.info, {
      ordered: [...START_BANNER, 'Report: out/report.json', ...(unreachable ? [] : END_BANNER)],
    });
    assert.deepEqual(run.warnings, []);

    const describeFailure = [];
    if (!srcSpec) {
      describeFailure.push(new RegExp(
        `^DescribeTable failed for ${sourceTable}: ResourceNotFoundException: [^\\n]+ \\tstatus code: 400, request id: \\S*$`,
      ));
    }
    if (targetSettings.endpoint_url) {
      describeFailure.push(new RegExp(`^DescribeTable failed for ${targetTable}: RequestError: send request failed caused by: [^\\n]+$`));
    }
    assert.equal(run.errors.length, describeFailure.length + 1, run.errors.join('\n'));
    describeFailure.forEach((re, i) => assert.match(run.errors[i], re));
    assert.equal(run.errors.at(-1), `Table schema mismatch, skip data checking: ${text}`);

    assert.ok(run.report.closed);
    const reachable = !targetSettings.endpoint_url;
    assertHeader(run.report, metaFor({
      sourceTable,
      targetTable,
      sourceDesc: srcSpec && descOf(sourceTable, srcSpec),
      targetDesc: tgtSpec && reachable ? descOf(targetTable, tgtSpec) : undefined,
    }));
    assertRecords(run.report, [[{ type: 'table_schema_diff', table: sourceTable, peer: targetTable, error: text }]]);
  });
}

// On empty tables whose key types differ, a CI step with fail_on_issues must not pass.
test('key types that differ fail a run with fail_on_issues, even on empty tables', async () => {
  const sourceTable = uniqueName('types_src');
  const targetTable = uniqueName('types_tgt');
  cleanup.push([SOURCE_KEY, sourceTable], [TARGET_KEY, targetTable]);
  await Promise.all([
    createTable(SOURCE_KEY, { name: sourceTable, pk: ['id', 'S'], sk: ['n', 'N'] }),
    createTable(TARGET_KEY, { name: targetTable, pk: ['id', 'S'], sk: ['n', 'S'] }),
  ]);
  const run = await runCheck({ sourceTable, targetTable, top: { fail_on_issues: true } });
  assert.equal(run.status, 3, run.stdout + run.stderr);
  assert.ok(!run.info.some((m) => m.startsWith('Check completed')), run.info.join('\n'));
  assertRecords(run.report, [[{ type: 'table_schema_diff', table: sourceTable, peer: targetTable, error: 'sort key type mismatch for n: source[N] vs target[S]' }]]);
});
