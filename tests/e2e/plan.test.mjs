// quorlet-plan end to end: it describes both tables and their index, estimates what a check of
// them reads within 10% of what the check itself reports (report_read_units), and touches no
// output directory; a table that does not exist, a bad configuration and a bad price are refused
// with the exit status and words of quorlet's own start-up; tables whose schemas differ are said
// to differ in the check's own words, and nothing is estimated; extreme limits and prices print
// "more than" a bound, never a wrong figure.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { DescribeTableCommand } from '@aws-sdk/client-dynamodb';
import { client, createPair, createTable, deleteTable, dropPair, putItems, uniqueName, SOURCE_KEY, TARGET_KEY } from './lib/ddb.mjs';
import { makeWorkDir, removeWorkDir, writeConfig } from './lib/config.mjs';
import { runCheck } from './lib/check.mjs';
import { runQuorlet } from './lib/binary.mjs';

const PLAN_BIN = process.env.QUORLET_PLAN_BIN;
if (!PLAN_BIN) throw new Error('QUORLET_PLAN_BIN is not set (run the tests through ctest)');

const name = uniqueName('plan');
const COUNT = 240;
const PAGE = 40; // qps_full_batch_num of the checks

// Items of about 1.5 KB under a sort key, with a local index on c; both sides alike.
before(async () => {
  const items = [];
  for (let i = 0; i < COUNT; i++) {
    items.push({ id: { S: `p${i % 11}` }, n: { N: String(1000 + i) }, c: { S: `c${i % 7}` }, pad: { S: 'x'.repeat(1500) } });
  }
  await createPair({ name, pk: ['id', 'S'], sk: ['n', 'N'], lsis: [{ name: 'by_c', sk: ['c', 'S'] }] }, items, items);
});
after(() => dropPair(name));

// Runs quorlet-plan with `args` in a fresh working directory holding config.toml written from
// `options` (as for runCheck), and says whether the configured output directory appeared.
async function runPlan(options, args = ['-c', 'config.toml']) {
  const workDir = makeWorkDir('quorlet-plan-');
  try {
    writeConfig(workDir, options);
    const run = await new Promise((resolve, reject) => {
      const child = spawn(PLAN_BIN, args, { cwd: workDir, env: { PATH: process.env.PATH }, stdio: ['ignore', 'pipe', 'pipe'] });
      const out = [];
      const err = [];
      child.stdout.on('data', (d) => out.push(d));
      child.stderr.on('data', (d) => err.push(d));
      child.on('error', reject);
      child.on('close', (status) => resolve({ status, stdout: Buffer.concat(out).toString('utf8'), stderr: Buffer.concat(err).toString('utf8') }));
    });
    return { ...run, outputMade: existsSync(path.join(workDir, options.top?.diff_output_file ?? 'out')) };
  } finally {
    removeWorkDir(workDir);
  }
}

// The rows of one way in the "Estimated read units" section: { label: { source, target } }.
function estimatedUnits(stdout, way) {
  const lines = stdout.split('\n');
  const section = lines.indexOf(lines.find((l) => l.startsWith('Estimated read units')));
  assert.ok(section >= 0, stdout);
  const header = lines.findIndex((l, i) => i > section && l.startsWith(`  ${way} `) && l.includes('source'));
  assert.ok(header > section, `no ${way} block in\n${stdout}`);
  const rows = {};
  for (const line of lines.slice(header + 1)) {
    const m = /^ {4}(\S.*?) {3,}([\d,]+\.\d) {3,}([\d,]+\.\d)$/.exec(line);
    if (!m) break;
    rows[m[1]] = { source: Number(m[2].replaceAll(',', '')), target: Number(m[3].replaceAll(',', '')) };
  }
  return rows;
}

function assertWithin(estimate, actual, what) {
  assert.ok(Math.abs(estimate - actual) <= 0.1 * actual, `${what}: estimated ${estimate}, the run consumed ${actual}`);
}

test('describes both tables and their index as DynamoDB counts them, and makes no output directory', async () => {
  const described = await client(SOURCE_KEY).send(new DescribeTableCommand({ TableName: name }));
  // DynamoDB Local counts and sizes a table as soon as it is written, unlike DynamoDB itself.
  assert.equal(described.Table.ItemCount, COUNT);
  assert.ok(described.Table.TableSizeBytes > COUNT * 1500, String(described.Table.TableSizeBytes));
  assert.equal(described.Table.LocalSecondaryIndexes[0].ItemCount, COUNT);

  const plan = await runPlan({ sourceTable: name, top: { qps_full_batch_num: PAGE } });
  assert.equal(plan.status, 0, plan.stdout + plan.stderr);
  assert.equal(plan.stderr, '');
  assert.equal(plan.outputMade, false);
  // As the plan shows sizes below 1000 KB.
  const shown = (bytes) => (bytes < 1000 ? `${Math.round(bytes)} B` : `${(bytes / 1024).toFixed(1)} KB`);
  const table = described.Table;
  const index = table.LocalSecondaryIndexes[0];
  const tableFigures = [String(COUNT), shown(table.TableSizeBytes), shown(table.TableSizeBytes / COUNT)];
  const indexFigures = [String(COUNT), shown(index.IndexSizeBytes), shown(index.IndexSizeBytes / COUNT)];
  const lines = plan.stdout.split('\n');
  const row = (line) => line.trim().split(/ {3,}/);
  assert.equal(lines[0], 'Tables');
  assert.deepEqual(row(lines[1]), ['items', 'size', 'average item']);
  assert.deepEqual(row(lines[2]), ['source', name, ...tableFigures]);
  assert.deepEqual(row(lines[3]), ['index by_c', ...indexFigures]);
  assert.deepEqual(row(lines[4]), ['target', name, ...tableFigures]);
  assert.deepEqual(row(lines[5]), ['index by_c', ...indexFigures]);
  assert.equal(lines[6], '  DynamoDB refreshes these counts and sizes only about every six hours, so the');
  assert.ok(plan.stdout.includes('\nEstimated read units by peer_read (base: the source)\n  lookup (configured)'), plan.stdout);
  assert.ok(plan.stdout.includes('\nTime at the configured limits by peer_read\n'), plan.stdout);
  assert.ok(plan.stdout.includes('\nCost by peer_read\n  lookup (configured)   '), plan.stdout);
  // Both sides hold the same items: scanning both pairs every one of them.
  assert.ok(plan.stdout.includes('    Items on one side only are looked up in the other: none by the counts.\n'), plan.stdout);
});

test('the estimate of the configured way is within 10% of what the check consumes, pass by pass', async () => {
  for (const [what, top] of [
    ['single lookups', { reverse_check: true }],
    ['strongly consistent batches in segments', { reverse_check: true, consistent_read: true, lookup_batch_size: 25, scan_parallel: 4 }],
  ]) {
    const options = { sourceTable: name, top: { qps_full_batch_num: PAGE, ...top } };
    const plan = await runPlan(options);
    assert.equal(plan.status, 0, plan.stdout + plan.stderr);
    const estimate = estimatedUnits(plan.stdout, 'lookup (configured)');
    const run = await runCheck({ ...options, top: { ...options.top, report_read_units: true } });
    assert.equal(run.status, 0, run.stdout + run.stderr);
    const consumed = (type) => run.report.records.find((r) => r.value.type === type).value.read_units;
    const passes = [
      [`table ${name}`, consumed('table_summary')],
      ['index by_c', consumed('index_summary')],
      [`reverse check of ${name}`, consumed('reverse_summary')],
    ];
    assert.deepEqual(Object.keys(estimate), [...passes.map(([label]) => label), 'total'], `${what}: ${plan.stdout}`);
    const total = { source: 0, target: 0 };
    for (const [label, units] of passes) {
      for (const side of ['source', 'target']) {
        assertWithin(estimate[label][side], units[side], `${what}, ${label}, ${side}`);
        total[side] += units[side];
      }
    }
    assertWithin(estimate.total.source, total.source, `${what}, total, source`);
    assertWithin(estimate.total.target, total.target, `${what}, total, target`);
  }
});

test('the estimate of a scan of the peer is within 10% of what such a check consumes', async () => {
  const options = { sourceTable: name, top: { qps_full_batch_num: PAGE, peer_read: 'scan', scan_parallel: 2 } };
  const plan = await runPlan(options);
  assert.equal(plan.status, 0, plan.stdout + plan.stderr);
  const estimate = estimatedUnits(plan.stdout, 'scan (configured)');
  // The lookups' way is still shown beside it.
  assert.ok(estimatedUnits(plan.stdout, 'lookup')[`table ${name}`], plan.stdout);
  const run = await runCheck({ ...options, top: { ...options.top, report_read_units: true } });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  const consumed = (type) => run.report.records.find((r) => r.value.type === type).value.read_units;
  // The reverse check comes with the table's pass, which counts its reads.
  assert.deepEqual(consumed('reverse_summary'), { source: 0, target: 0 });
  const passes = [
    [`table ${name}`, consumed('table_summary')],
    ['index by_c', consumed('index_summary')],
  ];
  assert.deepEqual(Object.keys(estimate), [...passes.map(([label]) => label), 'total'], plan.stdout);
  for (const [label, units] of passes) {
    for (const side of ['source', 'target']) assertWithin(estimate[label][side], units[side], `${label}, ${side}`);
  }
  for (const side of ['source', 'target']) {
    assertWithin(estimate.total[side], passes.reduce((sum, [, units]) => sum + units[side], 0), `total, ${side}`);
  }
});

test('a table that cannot be described is named, with status 2 and no output directory', async () => {
  const missing = uniqueName('absent');
  const one = await runPlan({ sourceTable: name, targetTable: missing });
  assert.equal(one.status, 2, one.stdout + one.stderr);
  assert.equal(one.stdout, '');
  assert.match(one.stderr, new RegExp(`^DescribeTable failed for ${missing}: ResourceNotFoundException: [^\\n]+\\n$`));
  assert.equal(one.outputMade, false);

  // Both are asked for, and both named.
  const both = await runPlan({ sourceTable: missing, targetTable: `${missing}_copy` });
  assert.equal(both.status, 2, both.stdout + both.stderr);
  const lines = both.stderr.split('\n');
  assert.equal(lines.length, 3, both.stderr);
  assert.ok(lines[0].startsWith(`DescribeTable failed for ${missing}: ResourceNotFoundException: `), both.stderr);
  assert.ok(lines[1].startsWith(`DescribeTable failed for ${missing}_copy: ResourceNotFoundException: `), both.stderr);
  assert.equal(both.outputMade, false);
});

test('a configuration quorlet refuses is refused with its words and status 2', async () => {
  for (const refused of [
    { top: { sample: 5, peer_read: 'scan' } },
    { top: { qps_full: 'fast' } },
    { source: { endpoint_url: 'ftp://127.0.0.1:1' } },
  ]) {
    const options = { sourceTable: name, ...refused };
    const plan = await runPlan(options);
    const workDir = makeWorkDir();
    try {
      writeConfig(workDir, options);
      const check = await runQuorlet({ cwd: workDir });
      assert.equal(check.status, 2, check.stdout);
      assert.equal(plan.status, 2, plan.stderr);
      assert.equal(plan.stdout, '');
      assert.equal(plan.stderr, check.stdout);
      assert.equal(plan.outputMade, false);
    } finally {
      removeWorkDir(workDir);
    }
  }
  const absent = await runPlan({ sourceTable: name }, ['-c', 'absent.toml']);
  assert.equal(absent.status, 2);
  assert.equal(absent.stderr, 'load config file[absent.toml] failed: open config file[absent.toml] failed: open absent.toml: no such file or directory\n');
});

test('a key no option has is warned of in quorlet\'s words, and the estimate made', async () => {
  const options = { sourceTable: name, top: { fail_on_issue: true } };
  const plan = await runPlan(options);
  assert.equal(plan.status, 0, plan.stderr);
  assert.ok(plan.stdout.startsWith('Tables\n'), plan.stdout);
  const check = await runCheck(options);
  const warning = check.warnings.find((w) => w.startsWith('unknown key fail_on_issue'));
  assert.ok(warning, check.stdout);
  assert.equal(plan.stderr, `WARNING: ${warning}\n`);
});

test('--price-per-million prices the read units, and a bad price is a command-line error', async () => {
  const priced = await runPlan({ sourceTable: name }, ['--price-per-million', '0.25']);
  assert.equal(priced.status, 0, priced.stderr);
  const cost = priced.stdout.split('\nCost by peer_read at 0.25 per million read units\n')[1];
  assert.ok(cost, priced.stdout);
  assert.match(cost, /^ {2}lookup \(configured\) {3}[\d,]+\.\d read units {3}(under 0\.01|[\d,]+\.\d\d)\n {2}scan {3,}[\d,]+\.\d read units {3}(under 0\.01|[\d,]+\.\d\d)\n$/);

  for (const price of ['-1', 'lots', 'inf', '']) {
    const bad = await runPlan({ sourceTable: name }, [`--price-per-million=${price}`]);
    assert.equal(bad.status, 1, bad.stdout + bad.stderr);
    assert.equal(bad.stdout, '');
    const problem = price === '' ? 'option --price-per-million needs a price' : `option --price-per-million[${price}] illegal, must be a number of at least 0 (the price of a million read units)`;
    assert.equal(bad.stderr, `quorlet-plan: ${problem}\nUsage: quorlet-plan [-c FILE] [--price-per-million P] (see --help)\n`);
  }
});

test('-v prints the version quorlet prints, -h the help', async () => {
  const version = await runPlan({ sourceTable: name }, ['-v']);
  const quorlet = await runQuorlet({ args: ['-v'] });
  assert.equal(version.status, 0);
  assert.equal(version.stdout, quorlet.stdout);
  const help = await runPlan({ sourceTable: name }, ['--help']);
  assert.equal(help.status, 0);
  assert.ok(help.stdout.startsWith('Usage: quorlet-plan [-c FILE] [--price-per-million P]\n'), help.stdout);
});

test('tables whose local indexes differ: the check\'s own words, nothing estimated, and quorlet\'s status', async () => {
  // The target has the table's keys, but another local index than the source's by_c.
  const other = uniqueName('plan_schema');
  await createTable(TARGET_KEY, { name: other, pk: ['id', 'S'], sk: ['n', 'N'], lsis: [{ name: 'by_pad', sk: ['pad', 'S'] }] });
  try {
    await putItems(TARGET_KEY, other, [{ id: { S: 'p0' }, n: { N: '1' }, pad: { S: 'x' } }]);
    for (const [top, status] of [[{}, 0], [{ fail_on_issues: true }, 3]]) {
      const options = { sourceTable: name, targetTable: other, top: { qps_full_batch_num: PAGE, ...top } };
      const plan = await runPlan(options);
      const check = await runCheck(options);
      assert.equal(check.status, status, check.stdout);
      assert.equal(plan.status, status, plan.stdout + plan.stderr);
      assert.equal(plan.stderr, '');
      assert.equal(plan.outputMade, false);
      const mismatch = check.errors.find((e) => e.startsWith('Table schema mismatch, skip data checking: '));
      assert.ok(mismatch, check.stdout);
      assert.equal(mismatch, 'Table schema mismatch, skip data checking: local secondary index not found in source: by_pad');
      const [tables, rest] = plan.stdout.split('\n\n');
      assert.ok(tables.startsWith('Tables\n'), plan.stdout);
      assert.ok(tables.includes('\n           index by_pad '), plan.stdout);
      assert.equal(rest, `${mismatch}\n  The check writes this difference to its report (a table_schema_diff record) and\n  reads no item: nothing to estimate.\n`);
      // Nothing the check will not read is estimated.
      assert.ok(!plan.stdout.includes('Estimated read units'), plan.stdout);
      assert.ok(!plan.stdout.includes('looked up'), plan.stdout);
      assert.equal(check.report.records.filter((r) => r.value.type === 'table_schema_diff').length, 1);
    }
  } finally {
    await deleteTable(TARGET_KEY, other);
  }
});

test('a huge price and a tiny max_read_units print "more than" a bound, never a negative figure', async () => {
  const priced = await runPlan({ sourceTable: name }, ['--price-per-million', '1e308']);
  assert.equal(priced.status, 0, priced.stderr);
  const cost = priced.stdout.split('\nCost by peer_read at 1e+308 per million read units\n')[1];
  assert.match(cost, /^ {2}lookup \(configured\) {3}[\d,]+\.\d read units {3}more than 1,000,000,000,000,000\.00\n {2}scan {3,}[\d,]+\.\d read units {3}more than 1,000,000,000,000,000\.00\n$/);

  const slow = await runPlan({ sourceTable: name, target: { max_read_units: 1e-300 } });
  assert.equal(slow.status, 0, slow.stderr);
  const time = slow.stdout.split('\nTime at the configured limits by peer_read\n')[1];
  assert.ok(time.startsWith('  lookup (configured)   more than 1000000000 h   target max_read_units = 1e-300\n  scan                  more than 1000000000 h   target max_read_units = 1e-300\n'), slow.stdout);
  for (const run of [priced, slow]) assert.ok(!/ -\d/.test(run.stdout), run.stdout);
});
