// The live progress line on standard error: drawn on a terminal, kept out of the log's way,
// plain lines without a terminal on request, nothing at all with "never"; standard output the
// same in every mode.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createPair, dropPair, uniqueName } from './lib/ddb.mjs';
import { makeWorkDir, removeWorkDir, writeConfig } from './lib/config.mjs';
import { runQuorlet } from './lib/binary.mjs';
import { runOnTerminal } from './lib/pty.mjs';

const created = [];
after(() => Promise.all(created.map(dropPair)));

const CLEAR = '\r\x1b[K';

const items = (n) => Array.from({ length: n }, (_, i) => ({ id: { S: `k${i}` }, n: { N: String(i) } }));

// 40 items on each side, one of them different.
async function pair() {
  const name = uniqueName('progress');
  created.push(name);
  const target = items(40);
  target[3] = { id: { S: 'k3' }, n: { N: '-1' } };
  await createPair({ name, pk: ['id', 'S'] }, items(40), target);
  return name;
}

// The final state of the table stage: DynamoDB Local keeps ItemCount up to date, hence 100%.
const finalLine = (name) => new RegExp(`^table ${name}: scanned 40 compared 40 findings 1 \\| [\\d,]+ items/s \\| 100%$`);

// Clock times differ from run to run, and the scan and decode stages' closing lines may come in
// either order (each stage logs after closing its queue, so the next may overtake it).
const timeless = (stdout) =>
  stdout
    .replace(/\x1b\[90m\d\d:\d\d:\d\d\x1b\[0m/g, 'HH:MM:SS')
    .replace(/(.*all parser workers done, parserChan closed.*\n)(.*all fetcher segments done, fetcherChan closed.*\n)/, '$2$1');

// Runs the same configuration with standard output and error on pipes, and on a terminal.
async function runBoth(name, top, { shared = false, columns } = {}) {
  const piped = makeWorkDir();
  const onTerminal = makeWorkDir();
  try {
    writeConfig(piped, { sourceTable: name, top });
    writeConfig(onTerminal, { sourceTable: name, top });
    const plain = await runQuorlet({ cwd: piped });
    const tty = await runOnTerminal({ cwd: onTerminal, shared, columns });
    return { plain, tty };
  } finally {
    removeWorkDir(piped);
    removeWorkDir(onTerminal);
  }
}

test('a terminal shows the line and ends it; standard output is what it is without one', async () => {
  const name = await pair();
  for (const progress of [undefined, 'auto', 'always']) {
    const { plain, tty } = await runBoth(name, { progress });
    assert.equal(tty.status, 0, tty.terminal);
    assert.equal(plain.status, 0, plain.stdout + plain.stderr);
    if (progress !== 'always') assert.equal(plain.stderr, '');
    assert.equal(timeless(tty.stdout), timeless(plain.stdout), `progress ${progress}`);
    // Every drawing is in place, and the last one ends the line.
    assert.ok(tty.terminal.startsWith(CLEAR), JSON.stringify(tty.terminal));
    assert.ok(tty.terminal.endsWith('\n'), JSON.stringify(tty.terminal));
    const drawings = tty.terminal.split(CLEAR).slice(1);
    for (const d of drawings.slice(0, -1)) assert.match(d, new RegExp(`^table ${name}: scanned `));
    assert.match(drawings.at(-1).slice(0, -1), finalLine(name));
    assert.ok(!drawings.at(-1).slice(0, -1).includes('\n'));
  }
});

test('on the log\'s own terminal the line steps round every log line', async () => {
  const name = await pair();
  const { plain, tty } = await runBoth(name, {}, { shared: true });
  assert.equal(tty.status, 0, tty.terminal);
  // Taking every drawing out (each starts with the clear, runs to the next escape or line end,
  // and only the last one ends with a newline of its own) leaves the log exactly as piped.
  const drawings = [...tty.terminal.matchAll(/\r\x1b\[K([^\x1b\r\n]*)(\n?)/g)];
  assert.ok(drawings.some((m) => m[1] !== ''), JSON.stringify(tty.terminal));
  assert.equal(drawings.filter((m) => m[2] === '\n').length, 1);
  // Every log line starts at the start of a line: after a newline, or after the clear that took
  // the progress line away, never behind the progress text.
  for (const m of tty.terminal.matchAll(/\x1b\[90m\d\d:\d\d:\d\d/g)) {
    const before = tty.terminal.slice(0, m.index);
    assert.ok(before === '' || before.endsWith('\n') || before.endsWith(CLEAR), JSON.stringify(before.slice(-80)));
  }
  const log = tty.terminal.replace(/\r\x1b\[K[^\x1b\r\n]*\n?/g, '');
  assert.equal(timeless(log), timeless(plain.stdout));
  // The line ends before the closing banner.
  const last = drawings.at(-1);
  assert.match(last[1], finalLine(name));
  assert.equal(last[2], '\n');
  assert.ok(tty.terminal.slice(last.index + last[0].length).includes('Completed'));
});

test('a narrow terminal gets the line cut to its width', async () => {
  const name = await pair();
  const { tty } = await runBoth(name, {}, { columns: 30 });
  assert.equal(tty.status, 0, tty.terminal);
  for (const d of tty.terminal.split(CLEAR).slice(1)) assert.ok(d.replace(/\n$/, '').length <= 29, d);
  assert.equal(tty.terminal.split(CLEAR).at(-1), `table ${name}: scanned 40 com`.slice(0, 29) + '\n');
});

test('"never" writes nothing to standard error, terminal or not', async () => {
  const name = await pair();
  const { plain, tty } = await runBoth(name, { progress: 'never' });
  assert.equal(tty.status, 0);
  assert.equal(tty.terminal, '');
  assert.equal(plain.stderr, '');
  assert.equal(timeless(tty.stdout), timeless(plain.stdout));
});

test('"always" without a terminal writes the final state as one plain line', async () => {
  const name = await pair();
  const dir = makeWorkDir();
  try {
    writeConfig(dir, { sourceTable: name, top: { progress: 'always' } });
    const run = await runQuorlet({ cwd: dir });
    assert.equal(run.status, 0, run.stdout + run.stderr);
    // A run this short ends before the first 30-second line.
    assert.ok(run.stderr.endsWith('\n'));
    const lines = run.stderr.slice(0, -1).split('\n');
    assert.equal(lines.length, 1, run.stderr);
    assert.match(lines[0], finalLine(name));
  } finally {
    removeWorkDir(dir);
  }
});

test('a bad progress value is an option error', async () => {
  const dir = makeWorkDir();
  try {
    writeConfig(dir, { sourceTable: 'whatever', top: { progress: 'sometimes' } });
    const run = await runQuorlet({ cwd: dir });
    assert.equal(run.status, 2);
    assert.ok(
      run.stdout.includes('Conf.Options check failed: progress[sometimes] illegal, must be auto, always or never'),
      run.stdout,
    );
    assert.equal(run.stderr, '');
  } finally {
    removeWorkDir(dir);
  }
});
