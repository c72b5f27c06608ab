// peer_read = "scan" with resume = true: the checkpoint's bookkeeping must not cost the scans
// their pairing. An item without a partner used to hold its page open until its segment ended,
// the checkpoint's limit of open pages then stopped that side's scan, and half of both windows
// went to lookups again and again; and after a kill each side resumed from its own page, so the
// two scans no longer lined up. Here a pass pairs as well with resume as without it, before and
// after a kill: at most 1% of its items plus those without a partner are looked up, no WARNING
// says the scans did not line up, the read units stay within 1.1 times those of a run without
// resume, and every finding is reported exactly once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { createPair, dropPair, uniqueName } from './lib/ddb.mjs';
import { runCheck } from './lib/check.mjs';
import { messages } from './lib/binary.mjs';
import { makeWorkDir, removeWorkDir, writeConfig } from './lib/config.mjs';
import { readReport } from './lib/report.mjs';

const flat = uniqueName('presf');
const indexed = uniqueName('presi');
const sparse = uniqueName('press');
const FLAT_ITEMS = 6000;
const FLAT_MISSING = 30;

// 6,000 items; the target lacks 30 of them and differs in 12 others.
function flatItems() {
  const source = [];
  const target = [];
  for (let i = 0; i < FLAT_ITEMS; i++) {
    const item = { id: { S: `k${i}` }, n: { N: String(i) }, pad: { S: 'p'.repeat(100 + (i % 50)) } };
    source.push(item);
    if (i % 200 === 77) continue;
    target.push(i % 500 === 3 ? { ...item, n: { N: String(-i) } } : item);
  }
  return { source, target };
}

// 1,500 items over 20 partitions with a local index projecting everything; the target lacks 15
// and holds 10 of its own.
function indexedItems({ sparseTarget = false } = {}) {
  const source = [];
  const target = [];
  for (let i = 0; i < 1500; i++) {
    const item = { pk: { S: `p${i % 20}` }, sk: { N: String(i) }, a: { S: `a${i % 7}` }, pad: { S: 'q'.repeat(150) } };
    source.push(item);
    if (!sparseTarget && i % 100 === 42) continue;
    // About 2% of the target's items lack the index's sort key: its index is sparser.
    if (sparseTarget && i % 50 === 17) {
      const { a, ...rest } = item;
      target.push(rest);
      continue;
    }
    target.push(item);
  }
  if (!sparseTarget) {
    for (let i = 0; i < 10; i++) target.push({ pk: { S: `p${i}` }, sk: { N: String(9000 + i) }, a: { S: 'x' }, pad: { S: 'z' } });
  }
  return { source, target };
}

before(async () => {
  const f = flatItems();
  const x = indexedItems();
  const s = indexedItems({ sparseTarget: true });
  const lsis = [{ name: 'by_a', sk: ['a', 'S'] }];
  await Promise.all([
    createPair({ name: flat, pk: ['id', 'S'] }, f.source, f.target),
    createPair({ name: indexed, pk: ['pk', 'S'], sk: ['sk', 'N'], lsis }, x.source, x.target),
    createPair({ name: sparse, pk: ['pk', 'S'], sk: ['sk', 'N'], lsis }, s.source, s.target),
  ]);
});

after(async () => {
  await Promise.all([dropPair(flat), dropPair(indexed), dropPair(sparse)]);
});

const isSummary = (r) => r.value.type.endsWith('_summary');
const comparable = (records) =>
  records.map((r) => {
    const { ts, ...rest } = r.value;
    return JSON.stringify(rest);
  }).sort();
const summaries = (report) => report.records.filter(isSummary).map((r) => r.value);
const notLinedUp = (warnings) => warnings.filter((w) => w.includes('did not line up'));

// Items a pass looked up, over both sides of each pass: the table pass's base items
// (table_summary) and peer items (reverse_summary), and each index pass.
function lookedUp(report) {
  const byPass = {};
  for (const s of summaries(report)) {
    const pass = s.type === 'reverse_summary' ? 'table' : s.index_name ? `index ${s.index_name}` : 'table';
    byPass[pass] = (byPass[pass] ?? 0) + (s.summary.looked_up ?? 0);
  }
  return byPass;
}

function readUnits(report) {
  return summaries(report).reduce((sum, s) => sum + (s.read_units ? s.read_units.source + s.read_units.target : 0), 0);
}

// One segment, as by default: its scans are long enough for the checkpoint's limit of open pages
// to matter.
const scanTop = { peer_read: 'scan', report_read_units: true };

for (const [name, table, items, unpartnered] of [
  ['6,000 items, 30 missing in the target', () => flat, FLAT_ITEMS, FLAT_MISSING],
  ['1,500 items with a local index, 15 missing and 10 extra', () => indexed, 1500, 25],
]) {
  test(`resume = true pairs as well as without it: ${name}`, async () => {
    const plain = await runCheck({ sourceTable: table(), top: scanTop });
    const resumable = await runCheck({ sourceTable: table(), top: { ...scanTop, resume: true } });
    assert.equal(resumable.status, plain.status);
    assert.deepEqual(comparable(resumable.report.records.filter((r) => !isSummary(r))),
      comparable(plain.report.records.filter((r) => !isSummary(r))));
    assert.deepEqual(notLinedUp(resumable.warnings), []);
    for (const [pass, count] of Object.entries(lookedUp(resumable.report))) {
      assert.ok(count <= Math.ceil(items / 100) + unpartnered, `${pass}: ${count} items looked up`);
    }
    assert.ok(readUnits(resumable.report) <= 1.1 * readUnits(plain.report),
      `read units ${readUnits(resumable.report)} against ${readUnits(plain.report)} without resume`);
  });
}

// Killed twice while it scans (slowed to 200 items a second, so that each kill comes after a
// checkpoint: one in the table pass, one in the index pass), then resumed at full speed; pages of
// 20 items throughout, so that the checkpoint's limit of open pages is met.
test('killed and resumed with the peer scanned: as well paired, every finding once', async () => {
  const small = { ...scanTop, qps_full_batch_num: 20 };
  const reference = await runCheck({ sourceTable: indexed, top: small });
  const dir = makeWorkDir();
  try {
    const top = { ...small, resume: true, qps_full: 10 };
    let status;
    let kills = 0;
    let stdout = '';
    for (let attempt = 0; attempt < 10; attempt++) {
      writeConfig(dir, { sourceTable: indexed, top: attempt < 2 ? top : { ...top, qps_full: 100000 } });
      const child = spawn(process.env.QUORLET_BIN, [], { cwd: dir, env: { PATH: process.env.PATH, TZ: 'UTC' }, stdio: ['ignore', 'pipe', 'ignore'] });
      let out = '';
      child.stdout.on('data', (d) => { out += d; });
      const timer = attempt < 2 && setTimeout(() => child.kill('SIGKILL'), 6500);
      const [code, signal] = await new Promise((resolve) => child.on('close', (c, s) => resolve([c, s])));
      clearTimeout(timer);
      if (signal === 'SIGKILL') {
        assert.ok(existsSync(path.join(dir, 'out', 'checkpoint.json')), 'a checkpoint before the kill');
        kills++;
        continue;
      }
      status = code;
      stdout = out;
      break;
    }
    assert.ok(kills >= 1, `killed ${kills} times`);
    assert.equal(status, reference.status);
    const report = readReport(path.join(dir, 'out', 'report.json'));
    assert.deepEqual(comparable(report.records.filter((r) => !isSummary(r))),
      comparable(reference.report.records.filter((r) => !isSummary(r))));
    assert.deepEqual(notLinedUp(messages(stdout, 'WARN')), []);
    for (const [pass, count] of Object.entries(lookedUp(report))) {
      assert.ok(count <= 15 + 25, `${pass}: ${count} items looked up`);
    }
    assert.ok(readUnits(report) <= 1.1 * readUnits(reference.report) + 10,
      `read units ${readUnits(report)} against ${readUnits(reference.report)} without resume`);
    assert.ok(!existsSync(path.join(dir, 'out', 'checkpoint.json')));
  } finally {
    removeWorkDir(dir);
  }
});

// The target's index lacks about 2% of the items (they lack its sort key): those could never
// pair by the scans, so the scans still lined up.
test('a sparser index on the peer is no reason to say the scans did not line up', async () => {
  const run = await runCheck({ sourceTable: sparse, top: scanTop });
  assert.deepEqual(notLinedUp(run.warnings), []);
});
