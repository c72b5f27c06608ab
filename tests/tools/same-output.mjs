// Runs the same set of checks with two quorlet binaries and compares what a user gets from each:
// the console output, the report, the repair file, the checkpoint and the exit status. For a
// change that must not change behaviour (a restructuring), every scenario must come out the same.
//
//   DDB_ENDPOINT=http://127.0.0.1:PORT node tests/tools/same-output.mjs OLD_BUILD_DIR NEW_BUILD_DIR
//       [--only NAME,NAME] [--keep DIR]
//
// Each BUILD_DIR holds quorlet and quorlet-merge. The tables are seeded once (AWS SDK for
// JavaScript) in DynamoDB Local; the fault server (tests/fault/server.mjs) stands between the
// binaries and the emulator where a scenario needs a failure. What legitimately differs between
// two runs is masked before comparing: clock times and time stamps, request ids, the names of
// moved-aside directories, the source line of the crash line's default-writer form, and the
// rate and time left of the progress line. Lines that concurrent workers log in no fixed order
// are compared as sets: the console output as its sorted lines, the report and the repair file
// as their sorted records. Prints one line per scenario and the first difference of each that
// differs; exits 1 when any differs.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createPair, createTable, putItems, SOURCE_KEY, TARGET_KEY, SECRET, DDB_ENDPOINT } from '../e2e/lib/ddb.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(HERE, '../..');

const args = process.argv.slice(2);
const flag = (name) => {
  const at = args.indexOf(name);
  if (at < 0) return undefined;
  const [, value] = args.splice(at, 2);
  return value;
};
const only = flag('--only')?.split(',');
const keep = flag('--keep');
if (args.length !== 2) {
  console.error('usage: same-output.mjs OLD_BUILD_DIR NEW_BUILD_DIR [--only NAME,...] [--keep DIR]');
  process.exit(2);
}
const builds = { old: path.resolve(args[0]), new: path.resolve(args[1]) };

function run(bin, argv, { cwd, env = {}, killAfterMs } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(bin, argv, {
      cwd,
      env: { PATH: process.env.PATH, TZ: 'UTC', HOME: cwd, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const out = [];
    const err = [];
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => err.push(d));
    if (killAfterMs) setTimeout(() => child.kill('SIGTERM'), killAfterMs);
    child.on('error', reject);
    child.on('close', (status, signal) =>
      resolve({ status, signal, stdout: Buffer.concat(out).toString(), stderr: Buffer.concat(err).toString() }),
    );
  });
}

// ---- seeding ---------------------------------------------------------------------------------

const S = (s) => ({ S: s });
const N = (n) => ({ N: String(n) });

function order(i) {
  return {
    pk: S(`c${i % 17}`),
    sk: N(i),
    status: S(['new', 'paid', 'sent'][i % 3]),
    total: N((i * 7.25).toFixed(2)),
    tags: { SS: ['a', `t${i % 5}`] },
    lines: { L: [{ M: { sku: S(`s${i}`), qty: N(i % 4) } }] },
    blob: { B: Buffer.from([i % 256, 1, 2]) },
  };
}

async function seed() {
  const id = Math.random().toString(16).slice(2, 8);
  const t = {
    plain: `same_plain_${id}`,
    lsi: `same_lsi_${id}`,
    other: `same_other_${id}`,
    flat: `same_flat_${id}`,
  };
  const base = Array.from({ length: 240 }, (_, i) => order(i));
  const peer = base
    .filter((_, i) => i % 41 !== 5)
    .map((item, i) => (i % 29 === 3 ? { ...item, total: N(-1), status: S('lost') } : item));
  peer.push(order(1000), order(1001));
  await createPair({ name: t.plain, pk: ['pk', 'S'], sk: ['sk', 'N'] }, base, peer);
  const lsis = [
    { name: 'by_status', sk: ['status', 'S'] },
    { name: 'by_total', sk: ['total', 'N'], projection: 'KEYS_ONLY' },
  ];
  await createPair({ name: t.lsi, pk: ['pk', 'S'], sk: ['sk', 'N'], lsis }, base, peer);
  // A key schema of another shape on the target side only.
  await createTable(SOURCE_KEY, { name: t.other, pk: ['pk', 'S'], sk: ['sk', 'N'] });
  await createTable(TARGET_KEY, { name: t.other, pk: ['pk', 'S'] });
  const flat = Array.from({ length: 60 }, (_, i) => ({ id: N(i), v: S(`v${i}`) }));
  await createPair({ name: t.flat, pk: ['id', 'N'] }, flat, flat.map((x, i) => (i === 7 ? { ...x, v: S('x') } : x)));
  return t;
}

// ---- configurations --------------------------------------------------------------------------

function toml(v) {
  if (typeof v === 'string') return JSON.stringify(v);
  if (Array.isArray(v)) return `[${v.map(toml).join(', ')}]`;
  return String(v);
}

function configText({ top = {}, source = {}, target = {}, endpoint = DDB_ENDPOINT }) {
  const lines = (o) => Object.entries(o).filter(([, v]) => v !== undefined).map(([k, v]) => `${k} = ${toml(v)}`);
  const side = (key, extra) => ({ endpoint_url: endpoint, region: 'us-east-1', access_key_id: key, secret_access_key: SECRET, ...extra });
  return [
    ...lines({ log_level: 'debug', qps_full: 100000, qps_full_batch_num: 25, diff_output_file: 'out', ...top }),
    '[source]',
    ...lines(side(SOURCE_KEY, source)),
    '[target]',
    ...lines(side(TARGET_KEY, target)),
    '',
  ].join('\n');
}

function scenarios(t, fault) {
  const pair = (table, top, extra = {}) => ({ top, source: { table, ...extra.source }, target: { table, ...extra.target }, ...extra.rest });
  const list = [
    { name: 'plain', config: pair(t.plain, {}) },
    { name: 'plain-info', config: pair(t.plain, { log_level: 'info', scan_parallel: 3, check_parallel: 5 }) },
    { name: 'indexes', config: pair(t.lsi, { scan_parallel: 2 }) },
    { name: 'indexes-parallel', config: pair(t.lsi, { scan_parallel: 2, index_parallel: true }) },
    { name: 'target-mode', config: pair(t.lsi, { check_mode: 'target', reverse_check: true }) },
    {
      name: 'everything',
      config: pair(t.lsi, {
        reverse_check: true,
        repair_output: 'repair.jsonl',
        ignore_attributes: ['blob'],
        consistent_read: true,
        lookup_batch_size: 10,
        max_retries: 2,
        adaptive_rate: true,
        check_table_settings: true,
        fail_on_issues: true,
      }),
    },
    { name: 'recheck', config: pair(t.lsi, { recheck_delay_ms: 200, reverse_check: true }) },
    { name: 'sample', config: pair(t.plain, { sample: 50 }) },
    { name: 'slice-0', config: pair(t.lsi, { worker_count: 2, worker_index: 0, total_segments: 4, reverse_check: true }) },
    { name: 'slice-1', config: pair(t.lsi, { worker_count: 2, total_segments: 4, reverse_check: true }), env: { JOB_COMPLETION_INDEX: '1' } },
    { name: 'flat', config: pair(t.flat, { fail_on_issues: true }) },
    { name: 'schema', config: pair(t.other, { check_table_settings: true }) },
    { name: 'missing-table', config: { top: {}, source: { table: t.flat }, target: { table: 'no_such_table' } } },
    {
      name: 'unreachable',
      config: { top: { max_retries: 0 }, source: { table: t.flat }, target: { table: t.flat, endpoint_url: 'http://127.0.0.1:9', connect_timeout_ms: 200 } },
    },
    { name: 'progress', config: pair(t.plain, { progress: 'always', log_level: 'info' }) },
    { name: 'resume-through', config: pair(t.lsi, { resume: true, reverse_check: true }) },
    { name: 'max-errors', config: pair(t.plain, { max_errors: 3 }, { target: { table: 'no_such_table' } }) },
  ];
  if (fault) {
    // The third Scan fails after the pages before it are through: the run stops with a
    // checkpoint at a known place, and a second run resumes from it.
    list.push({
      name: 'resume-after-failure',
      rules: [{ op: 'Scan', every: 3, times: 1, delayMs: 1500, action: 'respond', status: 400, body: { __type: 'com.amazon.coral.validate#ValidationException', message: 'planted' } }],
      config: pair(t.lsi, { resume: true, reverse_check: true, repair_output: 'repair.jsonl' }, { source: { endpoint_url: fault } }),
      again: true,
    });
    list.push({
      name: 'scan-fails',
      rules: [{ op: 'Scan', action: 'respond', status: 400, body: { __type: 'com.amazon.coral.validate#ValidationException', message: 'planted' } }],
      config: pair(t.flat, {}, { source: { endpoint_url: fault } }),
    });
    list.push({
      name: 'lookup-errors',
      rules: [{ op: 'GetItem', every: 7, action: 'respond', status: 400, body: { __type: 'com.amazon.coral.validate#ValidationException', message: 'planted' } }],
      config: pair(t.plain, { max_retries: 0, check_parallel: 1 }, { target: { endpoint_url: fault } }),
    });
  }
  // Configurations refused before anything runs: each message and status.
  const good = pair(t.flat, {});
  const bad = [
    ['check-mode', { check_mode: 'both' }],
    ['batch', { lookup_batch_size: 101 }],
    ['retries', { max_retries: 11 }],
    ['progress-mode', { progress: 'sometimes' }],
    ['repair-name', { repair_output: '../x' }],
    ['repair-report', { repair_output: 'report.json' }],
    ['workers', { worker_count: 0 }],
    ['worker-index', { worker_count: 2, worker_index: 2 }],
    ['segments', { worker_count: 3, total_segments: 2 }],
    ['errors-negative', { max_errors: -1 }],
    ['recheck-range', { recheck_delay_ms: 3600001 }],
    ['resume-recheck', { resume: true, recheck_delay_ms: 5 }],
    ['ignore-empty', { ignore_attributes: [''] }],
    ['wrong-type', { qps_full: '100' }],
  ].map(([name, top]) => ({ name: `bad-${name}`, config: { ...good, top } }));
  bad.push({ name: 'bad-no-table', config: { top: {}, source: { table: '' }, target: { table: t.flat } } });
  bad.push({ name: 'bad-no-endpoint', config: { top: {}, source: { table: t.flat, endpoint_url: '', region: '' }, target: { table: t.flat } } });
  bad.push({ name: 'bad-key', config: { top: {}, source: { table: t.flat, access_key_id: '' }, target: { table: t.flat } } });
  bad.push({ name: 'bad-secret', config: { top: {}, source: { table: t.flat, secret_access_key: '' }, target: { table: t.flat } } });
  bad.push({ name: 'bad-source', config: { top: {}, source: { table: t.flat, credential_source: 'somewhere' }, target: { table: t.flat } } });
  bad.push({ name: 'bad-profile', config: { top: {}, source: { table: t.flat, profile: 'p' }, target: { table: t.flat } } });
  bad.push({ name: 'bad-chain-key', config: { top: {}, source: { table: t.flat, credential_source: 'default_chain' }, target: { table: t.flat } } });
  bad.push({ name: 'bad-io-threads', config: { top: {}, source: { table: t.flat, io_threads: 65 }, target: { table: t.flat } } });
  bad.push({ name: 'bad-index-env', config: { top: { worker_count: 2 }, source: { table: t.flat }, target: { table: t.flat } }, env: { JOB_COMPLETION_INDEX: 'x' } });
  bad.push({ name: 'bad-toml', text: 'qps_full = = 3\n' });
  bad.push({ name: 'bad-file', args: ['-c', 'missing.toml'] });
  bad.push({ name: 'help', args: ['-h'] });
  bad.push({ name: 'version', args: ['--version'], versionOnly: true });
  bad.push({ name: 'bad-arg', args: ['--frobnicate'] });
  return [...list, ...bad];
}

// ---- masking ---------------------------------------------------------------------------------

function maskText(text) {
  return text
    .replace(/\x1b\[90m\d\d:\d\d:\d\d\x1b\[0m/g, '\x1b[90mHH:MM:SS\x1b[0m')
    .replace(/^\[\d\d:\d\d:\d\d \S+ \d{4}\/\d\d\/\d\d\] \[CRIT\] \(([^):]*):\d+\)/gm, '[TIME] [CRIT] ($1:LINE)')
    .replace(/request id: [0-9a-zA-Z-]+/g, 'request id: ID')
    .replace(/-\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ/g, '-STAMP')
    .replace(/\d[\d,]* items\/s/g, 'N items/s')
    .replace(/ETA \d+:\d\d:\d\d/g, 'ETA T')
    .replace(/\/tmp\/[^\s\]/]*/g, '/TMP')
    // The report's length depends on the widths of its time stamps.
    .replace(/"report_length":\d+/g, '"report_length":L');
}

function sortedLines(text) {
  return maskText(text).split('\n').sort().join('\n');
}

function maskReport(text) {
  const masked = maskText(text)
    .replace(/"ts":"[^"]*"/g, '"ts":"T"')
    .replace(/"start_time":"[^"]*"/g, '"start_time":"T"');
  const lines = masked.split('\n');
  const head = lines[0];
  const tail = lines.slice(1).map((l) => l.replace(/,$/, ''));
  return [head, ...tail.sort()].join('\n');
}

function outputs(dir) {
  const found = {};
  const walk = (d, rel) => {
    if (!fs.existsSync(d)) return;
    for (const e of fs.readdirSync(d, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
      const r = path.join(rel, e.name);
      if (e.isDirectory()) walk(path.join(d, e.name), r);
      else found[r.replace(/-\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ/, '-STAMP')] = fs.readFileSync(path.join(d, e.name), 'utf8');
    }
  };
  walk(dir, '');
  const out = {};
  for (const [name, text] of Object.entries(found)) {
    if (name === 'config.toml') continue;
    if (name.endsWith('.json') && !name.endsWith('checkpoint.json')) out[name] = maskReport(text);
    else if (name.endsWith('.jsonl')) out[name] = text.split('\n').sort().join('\n');
    else if (name.endsWith('checkpoint.json')) out[name] = maskText(text);
    else out[name] = text;
  }
  return out;
}

// ---- running ---------------------------------------------------------------------------------

async function startFault() {
  const child = spawn(process.execPath, [path.join(ROOT, 'tests/fault/server.mjs'), '--upstream', DDB_ENDPOINT], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    let buf = '';
    child.stdout.on('data', (d) => {
      buf += d;
      const m = /PORT (\d+)/.exec(buf);
      if (m) resolve(Number(m[1]));
    });
    child.on('exit', () => reject(new Error('fault server ended')));
  });
  const url = `http://127.0.0.1:${port}`;
  return {
    url,
    stop: () => child.kill(),
    async rules(rules) {
      await fetch(`${url}/__fault/reset`, { method: 'POST' });
      if (rules?.length) await fetch(`${url}/__fault/rules`, { method: 'POST', body: JSON.stringify(rules) });
    },
  };
}

async function runScenario(scenario, which, dir, fault) {
  fs.mkdirSync(dir, { recursive: true });
  if (scenario.text !== undefined) fs.writeFileSync(path.join(dir, 'config.toml'), scenario.text);
  else if (scenario.config) fs.writeFileSync(path.join(dir, 'config.toml'), configText(scenario.config));
  const bin = path.join(builds[which], 'quorlet');
  const argv = scenario.args ?? ['-c', 'config.toml'];
  if (fault) await fault.rules(scenario.rules);
  const first = await run(bin, argv, { cwd: dir, env: scenario.env });
  const result = { first: { status: first.status, stdout: first.stdout, stderr: first.stderr }, files: outputs(dir) };
  if (scenario.again) {
    if (fault) await fault.rules([]);
    const second = await run(bin, argv, { cwd: dir, env: scenario.env });
    result.second = { status: second.status, stdout: second.stdout, stderr: second.stderr };
    result.filesAfter = outputs(dir);
  }
  return result;
}

function compareable(result, scenario) {
  const view = (r) =>
    r && {
      status: r.status,
      stdout: scenario.versionOnly ? '(version)' : sortedLines(r.stdout),
      stderr: maskText(r.stderr).replace(/\r\x1b\[K/g, '\n').split('\n').filter(Boolean).sort().join('\n'),
    };
  return { first: view(result.first), files: result.files, second: view(result.second), filesAfter: result.filesAfter };
}

function firstDifference(a, b, where = '') {
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) {
    if (a === b) return null;
    if (typeof a === 'string' && typeof b === 'string') {
      const la = a.split('\n');
      const lb = b.split('\n');
      for (let i = 0; i < Math.max(la.length, lb.length); i++) {
        if (la[i] !== lb[i]) return `${where} line ${i + 1}:\n  old: ${JSON.stringify(la[i])}\n  new: ${JSON.stringify(lb[i])}`;
      }
    }
    return `${where}: old ${JSON.stringify(a)} new ${JSON.stringify(b)}`;
  }
  for (const k of new Set([...Object.keys(a), ...Object.keys(b)])) {
    const d = firstDifference(a[k], b[k], `${where}/${k}`);
    if (d) return d;
  }
  return null;
}

async function main() {
  const work = keep ?? fs.mkdtempSync(path.join(os.tmpdir(), 'same-output-'));
  const tables = await seed();
  const fault = await startFault();
  let differ = 0;
  try {
    for (const scenario of scenarios(tables, fault.url)) {
      if (only && !only.includes(scenario.name)) continue;
      const got = {};
      for (const which of ['old', 'new']) {
        const dir = path.join(work, which, scenario.name);
        fs.rmSync(dir, { recursive: true, force: true });
        got[which] = compareable(await runScenario(scenario, which, dir, scenario.rules || scenario.again ? fault : null), scenario);
      }
      const d = firstDifference(got.old, got.new);
      if (d) differ++;
      console.log(`${d ? 'DIFFERS' : 'same   '} ${scenario.name} (status ${got.old.first.status})${d ? `\n${d}` : ''}`);
    }
    // The merge of the two slices, by each binary's quorlet-merge.
    if (!only || only.includes('merge')) {
      const merged = {};
      for (const which of ['old', 'new']) {
        const dir = path.join(work, which);
        const r = await run(path.join(builds[which], 'quorlet-merge'), ['-o', 'merged.json', 'slice-0/out/report.json', 'slice-1/out/report.json'], { cwd: dir });
        // The digest lists findings in the order the workers wrote them.
        merged[which] = { status: r.status, stdout: sortedLines(r.stdout), stderr: maskText(r.stderr), file: fs.existsSync(path.join(dir, 'merged.json')) ? maskReport(fs.readFileSync(path.join(dir, 'merged.json'), 'utf8')) : null };
        fs.rmSync(path.join(dir, 'merged.json'), { force: true });
      }
      const d = firstDifference(merged.old, merged.new);
      if (d) differ++;
      console.log(`${d ? 'DIFFERS' : 'same   '} merge (status ${merged.old.status})${d ? `\n${d}` : ''}`);
    }
  } finally {
    fault.stop();
    if (!keep) fs.rmSync(work, { recursive: true, force: true });
  }
  console.log(differ ? `${differ} scenario(s) differ` : 'every scenario gave the same output');
  process.exit(differ ? 1 : 0);
}

await main();
