// quorlet-merge end to end: the real binary over worker reports written here, checked for its
// exit statuses, its standard output and error, and the merged file.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const MERGE_BIN = process.env.QUORLET_MERGE_BIN;
if (!MERGE_BIN) throw new Error('QUORLET_MERGE_BIN is not set (run the tests through ctest)');

const made = [];
after(() => {
  for (const dir of made) fs.rmSync(dir, { recursive: true, force: true });
});

function tempDir() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorlet-merge-'));
  made.push(dir);
  return dir;
}

// Runs quorlet-merge in `cwd`; with `memoryKb`, under that limit of virtual memory.
function runMerge(args, { cwd, memoryKb } = {}) {
  const [command, argv] = memoryKb
    ? ['bash', ['-c', `ulimit -v ${memoryKb} && exec "$0" "$@"`, MERGE_BIN, ...args]]
    : [MERGE_BIN, args];
  return new Promise((resolve, reject) => {
    const child = spawn(command, argv, { cwd, env: { PATH: process.env.PATH }, stdio: ['ignore', 'pipe', 'pipe'] });
    const out = [];
    const err = [];
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => err.push(d));
    child.on('error', reject);
    child.on('close', (status) =>
      resolve({ status, stdout: Buffer.concat(out).toString('utf8'), stderr: Buffer.concat(err).toString('utf8') }),
    );
  });
}

const META = {
  schema_version: '1',
  start_time: '2026-12-15T10:00:00Z',
  check_mode: 'source',
  sample: 0,
  scan_parallel: 2,
  check_parallel: 8,
  qps_full: 10000,
  qps_full_batch_num: 128,
  source_table: 'orders',
  target_table: 'orders_copy',
};

// A worker's report laid out as quorlet writes it; `end` 'crash' leaves off the closing line.
function reportText({ index, count = 2, records, end = 'closed' }) {
  const meta = { ...META, worker_count: count, worker_index: index, total_segments: 2 * count };
  const head = `{"meta":${JSON.stringify(meta)},"records":[\n`;
  const body = records.map((r) => (typeof r === 'string' ? r : JSON.stringify(r))).join(',\n');
  return head + body + (end === 'closed' ? '\n]}\n' : '');
}

const roles = { table: 'orders', base: 'source', peer: 'target' };
// With `units`, the read units after the counters, as a run that counts them writes them.
const summary = (counts, extra = {}, units = undefined) => ({
  ts: '2026-12-15T10:05:00Z',
  type: 'table_summary',
  ...roles,
  summary: { compared: 0, diff: 0, missing: 0, error: 0, ...counts, ...extra },
  ...(units ? { read_units: units } : {}),
});
const diff = (id, cmp_diff) => ({
  ts: '2026-12-15T10:01:00Z',
  type: 'item_diff',
  ...roles,
  key: { id },
  base_item: { id, qty: 1 },
  peer_item: { id, qty: 2 },
  cmp_diff,
});
const missing = (id) => ({
  ts: '2026-12-15T10:01:00Z',
  type: 'item_missing_in_peer',
  ...roles,
  missing_in: 'target',
  key: { id },
  base_item: { id },
  missing: 'peer dynamodb item not found',
});

function writeParts(dir, parts) {
  return parts.map((p, i) => {
    const name = p.name ?? `part-${i}.json`;
    fs.writeFileSync(path.join(dir, name), reportText(p));
    return name;
  });
}

const USAGE = 'Usage: quorlet-merge [-o PATH] REPORT... (see --help)\n';

test('help and version', async () => {
  const help = await runMerge(['--help']);
  assert.equal(help.status, 0);
  assert.equal(help.stderr, '');
  assert.match(help.stdout, /^Usage: quorlet-merge \[-o PATH\] REPORT\.\.\.\n/);
  assert.ok(help.stdout.includes('  -o, --output=PATH  merged report to write (default: merged-report.json)\n'));
  // The exit statuses are part of the help text.
  assert.ok(
    help.stdout.endsWith(
      'Exit statuses:\n' +
        '  0  merged, no findings\n' +
        '  1  command-line error\n' +
        '  2  reports missing, given twice, inconsistent, incomplete, interrupted,\n' +
        '     aborted or unreadable, or the merged report cannot be written: nothing\n' +
        '     is written then, and the reasons go to standard error\n' +
        '  3  merged, with findings\n',
    ),
  );
  const version = await runMerge(['-v']);
  assert.deepEqual([version.status, version.stderr], [0, '']);
  assert.match(version.stdout, /^\S+\n$/);
});

test('command-line errors end with status 1', async () => {
  const cwd = tempDir();
  writeParts(cwd, [{ name: 'a.json', index: 0, count: 1, records: [summary({ compared: 1 })] }]);
  const cases = [
    { args: [], message: 'no reports given' },
    { args: ['--bogus', 'a.json'], message: 'unknown option --bogus' },
    { args: ['a.json', '-o'], message: 'option -o needs a path' },
    { args: ['-o', 'a.json', 'a.json'], message: 'the output a.json is one of the reports' },
    { args: ['-o', './a.json', 'a.json'], message: 'the output ./a.json is one of the reports' },
  ];
  for (const c of cases) {
    const r = await runMerge(c.args, { cwd });
    assert.deepEqual(r, { status: 1, stdout: '', stderr: `quorlet-merge: ${c.message}\n${USAGE}` }, c.args.join(' '));
  }
});

test('clean parts merge into merged-report.json with status 0', async () => {
  const cwd = tempDir();
  const names = writeParts(cwd, [
    { index: 1, records: [summary({ compared: 70 })] },
    { index: 0, records: [summary({ compared: 30 })] },
  ]);
  const r = await runMerge(names, { cwd });
  assert.deepEqual(r, {
    status: 0,
    stdout:
      'Merged 2 reports into merged-report.json\n' +
      'Records by type:\n' +
      '  table_summary: 1\n' +
      'Summaries:\n' +
      '  table_summary of orders: compared=100, diff=0, missing=0, error=0\n' +
      'No findings.\n',
    stderr: '',
  });
  const text = fs.readFileSync(path.join(cwd, 'merged-report.json'), 'utf8');
  const merged = JSON.parse(text);
  const { worker_index, ...meta } = { ...META, worker_count: 2, worker_index: 0, total_segments: 4 };
  assert.deepEqual(merged, { meta, records: [summary({ compared: 100 })] });
  assert.equal(text.split('\n').length, 4, 'header, one record, closing line');
  assert.deepEqual(fs.readdirSync(cwd).sort(), ['merged-report.json', ...names].sort());
});

test('findings end with status 3 and are summed up', async () => {
  const cwd = tempDir();
  const names = writeParts(cwd, [
    { index: 0, records: [diff(1, 'qty: 1 -> 2'), missing(2), summary({ compared: 10, diff: 1, missing: 1 })] },
    { index: 1, records: [diff(3, 'qty: 1 -> 2'), summary({ compared: 10, diff: 1 })] },
  ]);
  fs.mkdirSync(path.join(cwd, 'out'));
  const r = await runMerge(['-o', 'out/all.json', ...names], { cwd });
  assert.deepEqual(r, {
    status: 3,
    stdout:
      'Merged 2 reports into out/all.json\n' +
      'Records by type:\n' +
      '  item_diff: 2\n' +
      '  item_missing_in_peer: 1\n' +
      '  table_summary: 1\n' +
      'Summaries:\n' +
      '  table_summary of orders: compared=20, diff=2, missing=1, error=0\n' +
      'Attributes that differ most often:\n' +
      '  qty: 2\n' +
      'First findings (3 of 3):\n' +
      '  item_diff {"id":1}: qty: 1 -> 2\n' +
      '  item_missing_in_peer {"id":2}: peer dynamodb item not found\n' +
      '  item_diff {"id":3}: qty: 1 -> 2\n' +
      '3 findings.\n',
    stderr: '',
  });
  const merged = JSON.parse(fs.readFileSync(path.join(cwd, 'out/all.json'), 'utf8'));
  assert.deepEqual(merged.records, [diff(1, 'qty: 1 -> 2'), missing(2), diff(3, 'qty: 1 -> 2'), summary({ compared: 20, diff: 2, missing: 1 })]);
});

test('read units add up as decimals and are written as a run writes them', async () => {
  const cwd = tempDir();
  const names = writeParts(cwd, [
    { index: 0, records: [summary({ compared: 1 }, {}, { source: 0.1, target: 1e16 })] },
    { index: 1, records: [summary({ compared: 1 }, {}, { source: 0.2, target: 1e16 })] },
  ]);
  const r = await runMerge(names, { cwd });
  assert.equal(r.status, 0, r.stderr);
  const text = fs.readFileSync(path.join(cwd, 'merged-report.json'), 'utf8');
  assert.equal(text.split('\n')[1].endsWith(',"read_units":{"source":0.3,"target":20000000000000000}}'), true, text);
});

test('parts that do not make one report end with status 2 and write nothing', async () => {
  const clean = [summary({ compared: 5 })];
  const cases = [
    {
      parts: [{ index: 0, count: 3, records: clean }, { index: 2, count: 3, records: clean }],
      stderr: ['slice 1 of 3 is missing'],
    },
    {
      parts: [{ index: 0, records: clean }, { index: 0, records: clean, name: 'again.json' }],
      stderr: ['slice 0 of 2 is given 2 times: part-0.json, again.json', 'slice 1 of 2 is missing'],
    },
    {
      parts: [{ index: 0, records: clean }, { index: 1, records: [missing(1)], end: 'crash' }],
      stderr: ['part-1.json: incomplete: no closing line, its worker did not finish'],
    },
    {
      parts: [{ index: 0, records: clean }, { index: 1, records: [summary({ compared: 2 }, { interrupted: true })] }],
      stderr: ['part-1.json: interrupted: its table_summary of orders says "interrupted": true'],
    },
    {
      parts: [
        { index: 0, records: [summary({ compared: 2 }, {}, { source: 1e308, target: 1 })] },
        { index: 1, records: [summary({ compared: 2 }, {}, { source: 1e308, target: 1 })] },
      ],
      stderr: ['part-1.json: line 2: read_units member source brings the table_summary of orders past the largest number a report holds'],
    },
    {
      parts: [{ index: 0, records: clean }],
      extra: ['gone.json'],
      stderr: ['open gone.json: no such file or directory', 'slice 1 of 2 is missing'],
    },
  ];
  for (const c of cases) {
    const cwd = tempDir();
    const names = [...writeParts(cwd, c.parts), ...(c.extra ?? [])];
    fs.writeFileSync(path.join(cwd, 'merged-report.json'), 'an earlier merge\n');
    const r = await runMerge(names, { cwd });
    const lines = [...c.stderr, 'nothing merged, merged-report.json not written'];
    assert.deepEqual(r, { status: 2, stdout: '', stderr: lines.map((l) => `quorlet-merge: ${l}\n`).join('') }, names.join(' '));
    assert.equal(fs.readFileSync(path.join(cwd, 'merged-report.json'), 'utf8'), 'an earlier merge\n');
    assert.deepEqual(fs.readdirSync(cwd).sort(), ['merged-report.json', ...names.filter((n) => n !== 'gone.json')].sort());
  }
});

test('an output directory that does not exist ends with status 2', async () => {
  const cwd = tempDir();
  const names = writeParts(cwd, [{ index: 0, count: 1, records: [summary({ compared: 1 })] }]);
  const r = await runMerge(['-o', 'nowhere/m.json', ...names], { cwd });
  assert.equal(r.status, 2);
  assert.equal(r.stdout, '');
  assert.match(
    r.stderr,
    /^quorlet-merge: write merged report\[nowhere\/m\.json\] failed\[open nowhere\/m\.json\.tmp-\d+-0: no such file or directory\]\n$/,
  );
});

// Reports larger than the memory the process may have: the merge reads them a line at a time.
test('reports are streamed, not loaded', async () => {
  const cwd = tempDir();
  const pad = 'x'.repeat(1000);
  const count = 20000;
  const names = [0, 1].map((index) => {
    const name = `big-${index}.json`;
    const fd = fs.openSync(path.join(cwd, name), 'w');
    const meta = { ...META, worker_count: 2, worker_index: index, total_segments: 4 };
    fs.writeSync(fd, `{"meta":${JSON.stringify(meta)},"records":[\n`);
    let chunk = '';
    for (let i = 0; i < count; i++) {
      const id = index * count + i;
      chunk += JSON.stringify({ ...diff(id, 'qty: 1 -> 2'), base_item: { id, qty: 1, pad } }) + ',\n';
      if (chunk.length > 1 << 20) {
        fs.writeSync(fd, chunk);
        chunk = '';
      }
    }
    fs.writeSync(fd, `${chunk}${JSON.stringify(summary({ compared: count, diff: count }))}\n]}\n`);
    fs.closeSync(fd);
    return name;
  });
  const partBytes = fs.statSync(path.join(cwd, names[0])).size;
  const limitKb = 16000;
  assert.ok(partBytes > limitKb * 1024, `each part (${partBytes} bytes) is larger than the limit`);
  const r = await runMerge(names, { cwd, memoryKb: limitKb });
  assert.equal(r.stderr, '');
  assert.equal(r.status, 3);
  assert.ok(r.stdout.endsWith(`${2 * count} findings.\n`), r.stdout);
  const merged = fs.readFileSync(path.join(cwd, 'merged-report.json'), 'utf8').split('\n');
  assert.equal(merged.length, 2 * count + 4);
  assert.equal(merged.at(-3), `${JSON.stringify(summary({ compared: 2 * count, diff: 2 * count }))}`);
});
