// The program driver end to end: command line, configuration file, option checks, output
// directory and banners, through the real binary.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

import { runQuorlet, logLines, messages } from './lib/binary.mjs';

const made = [];
after(() => {
  for (const dir of made) fs.rmSync(dir, { recursive: true, force: true });
});

// A DynamoDB endpoint that holds no table: every call is answered ResourceNotFoundException, so
// that a run completes (the missing tables are a finding) without an emulator.
const noTables = http.createServer((req, res) => {
  req.resume();
  req.on('end', () => {
    res.writeHead(400, { 'content-type': 'application/x-amz-json-1.0', 'x-amzn-RequestId': 'none-1' });
    res.end(JSON.stringify({ __type: 'com.amazonaws.dynamodb.v20120810#ResourceNotFoundException', message: 'Requested resource not found' }));
  });
});
await new Promise((resolve) => noTables.listen(0, '127.0.0.1', resolve));
after(() => noTables.close());
const ENDPOINT_LINE = `endpoint_url = "http://127.0.0.1:${noTables.address().port}"`;

function tempDir() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorlet-cli-'));
  made.push(dir);
  return dir;
}

// A configuration that passes every check; `top`, `source` and `target` add lines to each part.
function goodConfig({ top = '', source = '', target = '' } = {}) {
  return `${top}
[source]
table = "src"
${ENDPOINT_LINE}
access_key_id = "AKSOURCE"
secret_access_key = "source-secret"
${source}

[target]
table = "dst"
region = "us-east-1"
${ENDPOINT_LINE}
access_key_id = "AKTARGET"
${target}
`;
}

function dirWithConfig(text, name = 'config.toml') {
  const dir = tempDir();
  fs.writeFileSync(path.join(dir, name), text);
  return dir;
}

const HELP =
  'Usage:\n' +
  '  quorlet [OPTIONS]\n' +
  '\n' +
  'Application Options:\n' +
  '  -c, --config=  path to TOML config file (default: config.toml)\n' +
  '  -v, --version  print version\n' +
  '\n' +
  'Help Options:\n' +
  '  -h, --help     Show this help message\n' +
  '\n';

const TOP = `╔${'═'.repeat(60)}╗`;
const BOTTOM = `╚${'═'.repeat(60)}╝`;
const START = [TOP, `║${' '.repeat(17)}Quorlet - Data Consistency${' '.repeat(17)}║`, BOTTOM];
const DONE = [TOP, `║${' '.repeat(22)}Completed${' '.repeat(29)}║`, BOTTOM];

test('version and help', async () => {
  const v = await runQuorlet({ args: ['-v'] });
  assert.equal(v.status, 0);
  assert.match(v.stdout, /^\S+\n$/);
  assert.equal(v.stderr, '');
  const version = v.stdout;

  const cases = [
    { args: ['--version'], stdout: version, stderr: '' },
    { args: ['-h'], stdout: HELP, stderr: '' },
    { args: ['--help'], stdout: HELP, stderr: '' },
    // The version wins over whatever follows it on the command line.
    { args: ['-v', '--bogus'], stdout: version, stderr: "unknown flag `bogus'\n" },
    { args: ['-v', 'extra'], stdout: version, stderr: '' },
    { args: ['-v', '-h'], stdout: HELP + version, stderr: '' },
    { args: ['-h', '-v'], stdout: HELP, stderr: '' },
  ];
  for (const c of cases) {
    const r = await runQuorlet({ args: c.args });
    assert.deepEqual(r, { status: 0, signal: null, stdout: c.stdout, stderr: c.stderr }, c.args.join(' '));
  }
});

test('command-line errors end with status 1 and the message twice', async () => {
  const twice = (m) => `${m}\nflag err ${m}\n`;
  const cases = [
    { args: ['--bogus'], stderr: twice("unknown flag `bogus'") },
    { args: ['--bogus=x'], stderr: twice("unknown flag `bogus'") },
    { args: ['-x'], stderr: twice("unknown flag `x'") },
    { args: ['--bogus', '-v'], stderr: twice("unknown flag `bogus'") },
    { args: ['-c'], stderr: twice("expected argument for flag `-c, --config'") },
    { args: ['--config'], stderr: twice("expected argument for flag `-c, --config'") },
    { args: ['-c', '--'], stderr: twice("expected argument for flag `-c, --config', but got double dash `--'") },
    { args: ['--version=yes'], stderr: twice("bool flag `-v, --version' cannot have an argument") },
    {
      args: ['-c', '"config.toml'],
      stderr: twice("invalid argument for flag `-c, --config' (expected string): invalid syntax"),
    },
    { args: ['a', 'b'], stderr: 'unexpected args [a b]' },
    { args: ['--', 'x'], stderr: 'unexpected args [x]' },
    { args: ['--', '-v'], stderr: 'unexpected args [-v]' },
  ];
  for (const c of cases) {
    const r = await runQuorlet({ args: c.args, cwd: tempDir() });
    assert.deepEqual(r, { status: 1, signal: null, stdout: '', stderr: c.stderr }, c.args.join(' '));
  }
});

test('configuration file that cannot be opened or decoded ends with status 2', async () => {
  const empty = tempDir();
  const cases = [
    {
      args: [],
      cwd: empty,
      stdout:
        'load config file[config.toml] failed: open config file[config.toml] failed: ' +
        'open config.toml: no such file or directory\n',
    },
    {
      args: ['--'],
      cwd: empty,
      stdout:
        'load config file[config.toml] failed: open config file[config.toml] failed: ' +
        'open config.toml: no such file or directory\n',
    },
    {
      args: ['-c', ''],
      cwd: empty,
      stdout: 'load config file[] failed: open config file[] failed: open : no such file or directory\n',
    },
    {
      args: ['-c', '"b\\x61d.toml"'],
      cwd: dirWithConfig('qps_full = "100"\n', 'bad.toml'),
      stdout:
        'load config file[bad.toml] failed: parse config file[bad.toml] failed: ' +
        'line 1: key qps_full: expected integer but found string\n',
    },
    {
      args: [],
      cwd: dirWithConfig('qps_full = 5\nindex_parallel = "yes"\n'),
      stdout:
        'load config file[config.toml] failed: parse config file[config.toml] failed: ' +
        'line 2: key index_parallel: expected boolean but found string\n',
    },
    {
      args: ['--config=.'],
      cwd: empty,
      stdout: 'load config file[.] failed: parse config file[.] failed: read .: is a directory\n',
    },
  ];
  for (const c of cases) {
    const r = await runQuorlet({ args: c.args, cwd: c.cwd });
    assert.deepEqual(r, { status: 2, signal: null, stdout: c.stdout, stderr: '' }, c.args.join(' '));
  }
});

test('invalid options end with status 2 and a plain line', async () => {
  const cases = [
    {
      config: goodConfig().replace(ENDPOINT_LINE, ''),
      message: 'at least one of source.endpoint_url or source.region should be set',
    },
    {
      config: goodConfig().replace('secret_access_key = "source-secret"', ''),
      message:
        "source.secret_access_key can't be empty when access_key_id is not in 'username:password' format",
    },
    { config: goodConfig().replace('table = "dst"', ''), message: "target.table can't be empty" },
    { config: goodConfig().replace('access_key_id = "AKTARGET"', ''), message: "target.access_key_id can't be empty" },
    { config: goodConfig({ top: 'max_retries = 11' }), message: 'max_retries[11] illegal, must be between 0 and 10' },
    { config: goodConfig({ top: 'max_retries = -1' }), message: 'max_retries[-1] illegal, must be between 0 and 10' },
    {
      config: goodConfig({ target: 'io_threads = 4\nmax_connections = 3' }),
      message: 'target.io_threads[4] illegal, must be at most target.max_connections[3]',
    },
    {
      config: goodConfig({ source: 'io_threads = 0' }),
      message: 'source.io_threads[0] illegal, must be between 1 and 64',
    },
    {
      config: goodConfig({ top: 'lookup_batch_size = 101' }),
      message: 'lookup_batch_size[101] illegal, must be between 1 and 100',
    },
    {
      config: goodConfig({ top: 'LOOKUP_BATCH_SIZE = 0' }),
      message: 'lookup_batch_size[0] illegal, must be between 1 and 100',
    },
    {
      config: goodConfig({ top: 'repair_output = "../repair.jsonl"' }),
      message: 'repair_output[../repair.jsonl] illegal, must be a file name inside the output directory',
    },
    {
      config: goodConfig({ top: 'repair_output = "/tmp/repair.jsonl"' }),
      message: 'repair_output[/tmp/repair.jsonl] illegal, must be a file name inside the output directory',
    },
    {
      config: goodConfig({ top: 'repair_output = "report.json"' }),
      message: 'repair_output[report.json] illegal, must differ from diff_output_json',
    },
    { config: goodConfig({ top: 'scan_parallel = 20000' }), message: 'scan_parallel[20000] illegal, must be at most 500' },
    {
      config: goodConfig({ top: 'check_parallel = 9223372036854775807' }),
      message: 'check_parallel[9223372036854775807] illegal, must be at most 10000',
    },
    {
      config: goodConfig({ target: 'request_timeout_ms = 2147483648' }),
      message: 'target.request_timeout_ms[2147483648] illegal, must be at most 2147483647',
    },
    {
      config: goodConfig({ top: 'diff_output_json = "../important.json"' }),
      message: 'diff_output_json[../important.json] illegal, must be a file name inside the output directory',
    },
    {
      config: goodConfig({ top: 'diff_output_json = "r\\u0000.json"' }),
      message: 'diff_output_json[r\u0000.json] illegal, must be a file name inside the output directory',
    },
    {
      config: goodConfig({ top: 'resume = true\ndiff_output_json = "checkpoint.json"' }),
      message: 'diff_output_json[checkpoint.json] illegal, must not be a name the run uses for itself',
    },
    {
      config: goodConfig({ top: 'resume = true\nrepair_output = "checkpoint.json.tmp"' }),
      message: 'repair_output[checkpoint.json.tmp] illegal, must not be a name the run uses for itself',
    },
  ];
  for (const c of cases) {
    const cwd = dirWithConfig(c.config);
    const r = await runQuorlet({ cwd });
    assert.deepEqual(r, { status: 2, signal: null, stdout: `Conf.Options check failed: ${c.message}\n`, stderr: '' });
    // Checks before the output directory leave the file system alone.
    assert.equal(fs.existsSync(path.join(cwd, 'quorlet-diff')), false);
  }
});

test('a report named outside the output directory leaves the file there alone', async () => {
  const cwd = dirWithConfig(goodConfig({ top: 'diff_output_json = "../important.json"' }));
  fs.writeFileSync(path.join(cwd, 'important.json'), 'keep me');
  const r = await runQuorlet({ cwd });
  assert.deepEqual(r, {
    status: 2,
    signal: null,
    stdout:
      'Conf.Options check failed: diff_output_json[../important.json] illegal, must be a file name inside the output directory\n',
    stderr: '',
  });
  assert.equal(fs.readFileSync(path.join(cwd, 'important.json'), 'utf8'), 'keep me');
  assert.deepEqual(fs.readdirSync(cwd).sort(), ['config.toml', 'important.json']);
});

test('a bad check mode leaves the output directory alone', async () => {
  const cwd = dirWithConfig(goodConfig({ top: 'check_mode = "Source"\ndiff_output_file = "out"' }));
  fs.mkdirSync(path.join(cwd, 'out'));
  fs.writeFileSync(path.join(cwd, 'out', 'report.json'), 'previous report');
  for (let attempt = 0; attempt < 2; attempt++) {
    const r = await runQuorlet({ cwd });
    assert.deepEqual(r, {
      status: 2,
      signal: null,
      stdout: "Conf.Options check failed: check_mode[Source] illegal, must be 'source' or 'target'\n",
      stderr: '',
    });
  }
  assert.deepEqual(fs.readdirSync(cwd).sort(), ['config.toml', 'out']);
  assert.equal(fs.readFileSync(path.join(cwd, 'out', 'report.json'), 'utf8'), 'previous report');
});

test('an output path with trailing slashes is moved aside by the next run', async () => {
  const cwd = dirWithConfig(goodConfig({ top: 'diff_output_file = "out//"' }));
  const first = await runQuorlet({ cwd });
  assert.equal(first.status, 0, first.stdout);
  const second = await runQuorlet({ cwd });
  assert.equal(second.status, 0, second.stdout);
  const moved = fs.readdirSync(cwd).filter((n) => n.startsWith('out-'));
  assert.equal(moved.length, 1);
  assert.match(moved[0], /^out-\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
  assert.deepEqual(fs.readdirSync(path.join(cwd, moved[0])), ['report.json']);
  assert.deepEqual(fs.readdirSync(path.join(cwd, 'out')), ['report.json']);
});

test('keys no option has are ignored with a warning each, naming the key they resemble', async () => {
  const cwd = dirWithConfig(goodConfig({ top: 'fail_on_issue = true\nreverse_chek = true\nmy_notes = "x"', target: 'tabel = "x"' }));
  const r = await runQuorlet({ cwd });
  // Ignored: the run ends as without them.
  assert.equal(r.status, 0, r.stdout);
  assert.deepEqual(messages(r.stdout, 'WARN'), [
    'unknown key fail_on_issue (line 1) ignored; did you mean fail_on_issues?',
    'unknown key reverse_chek (line 2) ignored; did you mean reverse_check?',
    'unknown key my_notes (line 3) ignored',
    'unknown key target.tabel (line 16) ignored; did you mean target.table?',
  ]);
  // Said before anything else, the banner included.
  assert.deepEqual(logLines(r.stdout).slice(0, 5).map((l) => l.label), ['WARN', 'WARN', 'WARN', 'WARN', 'INFO']);

  // A file without them logs no warning.
  const clean = await runQuorlet({ cwd: dirWithConfig(goodConfig()) });
  assert.equal(clean.status, 0, clean.stdout);
  assert.deepEqual(messages(clean.stdout, 'WARN'), []);
});

test('a refused file still warns of its unknown keys first', async () => {
  const cwd = dirWithConfig(goodConfig({ top: 'fail_on_issue = true\nmax_retries = 11' }));
  const r = await runQuorlet({ cwd });
  assert.equal(r.status, 2);
  const lines = logLines(r.stdout);
  assert.deepEqual(
    lines.map((l) => l.raw ?? [l.label, l.message]),
    [
      ['WARN', 'unknown key fail_on_issue (line 1) ignored; did you mean fail_on_issues?'],
      'Conf.Options check failed: max_retries[11] illegal, must be between 0 and 10',
    ],
  );
});

test('credentials from the environment', async () => {
  const cwd = dirWithConfig(goodConfig().replace('access_key_id = "AKSOURCE"', ''));
  const refused = await runQuorlet({ cwd, env: { SOURCE_ACCESS_KEY_ID: '' } });
  assert.equal(refused.stdout, "Conf.Options check failed: source.access_key_id can't be empty\n");
  const accepted = await runQuorlet({ cwd, env: { SOURCE_ACCESS_KEY_ID: 'AKFROMENV' } });
  assert.equal(accepted.status, 0);
  assert.equal(accepted.stdout.includes('source-secret'), false);
});

// Neither table exists: the check records the schema mismatch and still ends normally between
// the two banners.
const UNREACHABLE = [
  /^DescribeTable failed for src: ResourceNotFoundException: Requested resource not found\s+status code: 400, request id: none-1$/,
  /^DescribeTable failed for dst: ResourceNotFoundException: Requested resource not found\s+status code: 400, request id: none-1$/,
  /^Table schema mismatch, skip data checking: failed to get source table description$/,
];

function assertUnreachableErrors(stdout) {
  const errors = messages(stdout, 'ERROR');
  assert.equal(errors.length, UNREACHABLE.length, stdout);
  errors.forEach((m, i) => assert.match(m, UNREACHABLE[i]));
}

test('a good configuration logs the start and completion banners', async () => {
  const cwd = dirWithConfig(goodConfig());
  const r = await runQuorlet({ cwd });
  assert.equal(r.status, 0);
  assert.equal(r.stderr, '');
  const lines = logLines(r.stdout);
  for (const l of lines) assert.match(l.time, /^\d\d:\d\d:\d\d$/);
  const shown = messages(r.stdout, 'INFO');
  assert.deepEqual(shown.slice(0, 3), START);
  assert.deepEqual(shown.slice(-3), DONE);
  assert.deepEqual(lines.slice(0, 3).map((l) => [l.colour, l.label]), Array(3).fill(['\x1b[32m', 'INFO']));
  assert.deepEqual(lines.slice(-3).map((l) => [l.colour, l.label]), Array(3).fill(['\x1b[32m', 'INFO']));
  assertUnreachableErrors(r.stdout);
  const report = fs.readFileSync(path.join(cwd, 'quorlet-diff', 'report.json'), 'utf8');
  assert.match(report, /"type":"table_schema_diff","table":"src","peer":"dst","error":"failed to get source table description"\}\n\]\}\n$/);
});

test('log level error hides the banners', async () => {
  const cwd = dirWithConfig(goodConfig({ top: 'log_level = "ERROR"' }));
  const r = await runQuorlet({ cwd });
  assert.equal(r.status, 0);
  assert.equal(r.stderr, '');
  assert.deepEqual(
    logLines(r.stdout).map((l) => l.label),
    ['ERROR', 'ERROR', 'ERROR'],
  );
  assertUnreachableErrors(r.stdout);
});

test('an existing output directory is moved aside under a time-stamped name', async () => {
  const cwd = dirWithConfig(goodConfig());
  fs.mkdirSync(path.join(cwd, 'quorlet-diff'));
  fs.writeFileSync(path.join(cwd, 'quorlet-diff', 'report.json'), 'old report');
  const r = await runQuorlet({ cwd });
  assert.equal(r.status, 0, r.stdout);
  const moved = fs.readdirSync(cwd).filter((n) => n.startsWith('quorlet-diff-'));
  assert.equal(moved.length, 1);
  assert.match(moved[0], /^quorlet-diff-\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
  assert.equal(fs.readFileSync(path.join(cwd, moved[0], 'report.json'), 'utf8'), 'old report');
  // The fresh directory holds only this run's report.
  assert.deepEqual(fs.readdirSync(path.join(cwd, 'quorlet-diff')), ['report.json']);
  assert.match(fs.readFileSync(path.join(cwd, 'quorlet-diff', 'report.json'), 'utf8'), /^\{"meta":\{"schema_version":"1",/);
});

test('a regular file at the time-stamped name is never overwritten', async () => {
  const cwd = dirWithConfig(goodConfig({ top: 'diff_output_file = "out"' }));
  // Occupy the names of the next few seconds so that the run meets one of them.
  const now = Date.now();
  const stamp = (ms) => {
    const d = new Date(ms);
    const p = (n) => String(n).padStart(2, '0');
    return `${d.getUTCFullYear()}-${p(d.getUTCMonth() + 1)}-${p(d.getUTCDate())}T${p(d.getUTCHours())}:${p(d.getUTCMinutes())}:${p(d.getUTCSeconds())}Z`;
  };
  const occupied = [];
  for (let s = 0; s < 120; s++) occupied.push(`out-${stamp(now + s * 1000)}`);
  for (const n of occupied) fs.writeFileSync(path.join(cwd, n), 'earlier run');
  fs.writeFileSync(path.join(cwd, 'out'), 'this run');
  const r = await runQuorlet({ cwd, env: { TZ: 'UTC' } });
  assert.equal(r.status, 0, r.stdout);
  // The name taken gets a counter after it.
  const moved = fs.readdirSync(cwd).filter((x) => x.startsWith('out-') && !occupied.includes(x));
  assert.equal(moved.length, 1, moved.join(' '));
  assert.ok(occupied.includes(moved[0].replace(/-1$/, '')) && moved[0].endsWith('-1'), moved[0]);
  assert.equal(fs.readFileSync(path.join(cwd, moved[0]), 'utf8'), 'this run');
  for (const n of occupied) assert.equal(fs.readFileSync(path.join(cwd, n), 'utf8'), 'earlier run');
  assert.deepEqual(fs.readdirSync(path.join(cwd, 'out')), ['report.json']);
});

test('runs within one second each move the last one aside under a name of its own', async () => {
  const cwd = dirWithConfig(goodConfig({ top: 'diff_output_file = "out"' }));
  const runs = 4;
  for (let i = 0; i < runs; i++) {
    const r = await runQuorlet({ cwd });
    assert.equal(r.status, 0, r.stdout);
    fs.appendFileSync(path.join(cwd, 'out', 'report.json'), `run ${i}`);
  }
  // Every report but the last was moved aside whole, whatever second each run fell into.
  const moved = fs.readdirSync(cwd).filter((n) => n.startsWith('out-')).sort();
  assert.equal(moved.length, runs - 1);
  for (const n of moved) assert.match(n, /^out-\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ(-\d+)?$/);
  const tails = moved.map((n) => fs.readFileSync(path.join(cwd, n, 'report.json'), 'utf8').slice(-5));
  assert.deepEqual(tails.sort(), Array.from({ length: runs - 1 }, (_, i) => `run ${i}`));
});

// A DynamoDB endpoint without tables that answers only when told: a run that asks it is held
// (its output directory prepared and locked) until the test lets it go on.
async function gateServer() {
  const waiting = [];
  const arrived = [];
  const server = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      waiting.push(() => {
        res.writeHead(400, { 'content-type': 'application/x-amz-json-1.0', 'x-amzn-RequestId': 'none-1' });
        res.end(JSON.stringify({ __type: 'com.amazonaws.dynamodb.v20120810#ResourceNotFoundException', message: 'Requested resource not found' }));
      });
      for (const notify of arrived.splice(0)) notify();
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  let open = false;
  return {
    endpointLine: `endpoint_url = "http://127.0.0.1:${server.address().port}"`,
    // Resolves once a request has come in.
    firstRequest: () => new Promise((resolve) => (waiting.length > 0 ? resolve() : arrived.push(resolve))),
    // Answers what is held and everything after it at once.
    open() {
      open = true;
      for (const answer of waiting.splice(0)) answer();
      server.on('request', (req) => req.on('end', () => open && waiting.length && waiting.shift()()));
    },
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

const gates = [];
after(async () => {
  for (const gate of gates) await gate.close();
});

async function gatedConfig(top) {
  const gate = await gateServer();
  gates.push(gate);
  const cwd = dirWithConfig(goodConfig({ top }).replaceAll(ENDPOINT_LINE, gate.endpointLine));
  return { gate, cwd };
}

for (const [what, top] of [['a fresh run', 'diff_output_file = "out"'], ['with resume', 'diff_output_file = "out"\nresume = true']]) {
  test(`one run per output directory (${what}): a second run fails at once, naming the first, and moves nothing`, async () => {
    const { gate, cwd } = await gatedConfig(top);
    fs.mkdirSync(path.join(cwd, 'out'));
    fs.writeFileSync(path.join(cwd, 'out', 'report.json'), 'previous report');
    let firstPid;
    const first = runQuorlet({ cwd, onSpawn: (child) => (firstPid = child.pid) });
    // The first run describes its tables once its output directory is prepared and locked.
    await gate.firstRequest();
    const moved = fs.readdirSync(cwd).filter((n) => n.startsWith('out-'));
    assert.equal(moved.length, 1);
    for (let attempt = 0; attempt < 2; attempt++) {
      const second = await runQuorlet({ cwd });
      assert.deepEqual(second, {
        status: 2,
        signal: null,
        stdout: `output directory[out] is in use by another run (pid ${firstPid})\n`,
        stderr: '',
      });
    }
    gate.open();
    const done = await first;
    assert.equal(done.status, 0, done.stdout);
    // Nothing moved by the second run; the first run's report whole, its lock gone with it.
    assert.deepEqual(fs.readdirSync(cwd).filter((n) => n.startsWith('out-')), moved);
    assert.equal(fs.readFileSync(path.join(cwd, moved[0], 'report.json'), 'utf8'), 'previous report');
    assert.deepEqual(fs.readdirSync(path.join(cwd, 'out')), ['report.json']);
    const report = fs.readFileSync(path.join(cwd, 'out', 'report.json'), 'utf8');
    JSON.parse(report);
    assert.match(report, /"type":"table_schema_diff","table":"src","peer":"dst","error":"failed to get source table description"\}\n\]\}\n$/);
  });
}

test('two runs started together on one output directory: one runs, the other fails at once', async () => {
  const { gate, cwd } = await gatedConfig('diff_output_file = "out"');
  fs.mkdirSync(path.join(cwd, 'out'));
  fs.writeFileSync(path.join(cwd, 'out', 'report.json'), 'previous report');
  const pids = [];
  const runs = [0, 1].map((i) => runQuorlet({ cwd, onSpawn: (child) => (pids[i] = child.pid) }));
  // The run that is refused ends without help; then the other is let through.
  const refused = await Promise.race(runs.map((r, i) => r.then((result) => ({ result, i }))));
  gate.open();
  const results = await Promise.all(runs);
  const other = 1 - refused.i;
  assert.equal(results[other].status, 0, results[other].stdout);
  const holder = `output directory[out] is in use by another run`;
  assert.ok(
    [`${holder} (pid ${pids[other]})\n`, `${holder}\n`].includes(refused.result.stdout),
    refused.result.stdout,
  );
  assert.equal(refused.result.status, 2);
  // One report, whole; the previous one moved aside whole; nothing else anywhere but empty
  // directories a refused run may have made.
  JSON.parse(fs.readFileSync(path.join(cwd, 'out', 'report.json'), 'utf8'));
  assert.deepEqual(fs.readdirSync(path.join(cwd, 'out')), ['report.json']);
  const moved = fs.readdirSync(cwd).filter((n) => n.startsWith('out-'));
  const withReports = moved.filter((n) => fs.readdirSync(path.join(cwd, n)).length > 0);
  assert.equal(withReports.length, 1, moved.join(' '));
  assert.deepEqual(fs.readdirSync(path.join(cwd, withReports[0])), ['report.json']);
  assert.equal(fs.readFileSync(path.join(cwd, withReports[0], 'report.json'), 'utf8'), 'previous report');
});

test('an endpoint that cannot be used is refused before the output directory is touched, without showing secrets', async () => {
  const cwd = dirWithConfig(
    goodConfig().replace(
      ENDPOINT_LINE,
      'endpoint_url = "https://admin:TopS3cret@127.0.0.1:9/?token=TopS3cret"',
    ),
  );
  fs.mkdirSync(path.join(cwd, 'quorlet-diff'));
  fs.writeFileSync(path.join(cwd, 'quorlet-diff', 'report.json'), 'previous report');
  const message =
    'create source dynamodb session failed[invalid endpoint [https://127.0.0.1:9/]: a query or fragment is not allowed]';
  // Each retry finds the previous report where it was.
  for (let attempt = 0; attempt < 2; attempt++) {
    const r = await runQuorlet({ cwd });
    assert.deepEqual(r, { status: 2, signal: null, stdout: `Conf.Options check failed: ${message}\n`, stderr: '' });
  }
  assert.deepEqual(fs.readdirSync(cwd).sort(), ['config.toml', 'quorlet-diff']);
  assert.equal(fs.readFileSync(path.join(cwd, 'quorlet-diff', 'report.json'), 'utf8'), 'previous report');
});

test('the target endpoint is checked before the output directory too', async () => {
  const config = goodConfig();
  const at = config.lastIndexOf(ENDPOINT_LINE);
  const cwd = dirWithConfig(`${config.slice(0, at)}endpoint_url = "ftp://127.0.0.1:9"${config.slice(at + ENDPOINT_LINE.length)}`);
  const r = await runQuorlet({ cwd });
  assert.deepEqual(r, {
    status: 2,
    signal: null,
    stdout:
      'Conf.Options check failed: create target dynamodb session failed[invalid endpoint [ftp://127.0.0.1:9]: the scheme must be http or https]\n',
    stderr: '',
  });
  assert.equal(fs.existsSync(path.join(cwd, 'quorlet-diff')), false);
});
