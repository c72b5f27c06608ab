// The repair file: a check that finds changed, missing and (with the reverse check) extra items
// writes one DynamoDB write per finding; applied to the peer with the AWS SDK, it makes the peer
// match, and the next check finds nothing. Items hold what a lossy copy would break: numbers of
// 38 digits, binaries with every byte value, sets of each kind, empty texts, nested documents.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { BatchWriteItemCommand, ScanCommand } from '@aws-sdk/client-dynamodb';
import { client, createPair, dropPair, uniqueName, TARGET_KEY } from './lib/ddb.mjs';
import { runCheck } from './lib/check.mjs';
import { removeWorkDir } from './lib/config.mjs';

const S = (s) => ({ S: s });
const N = (n) => ({ N: n });
const B = (bytes) => ({ B: Buffer.from(bytes) });

const EVERY_BYTE = Buffer.from(Array.from({ length: 256 }, (_, i) => i));
const DIGITS_38 = '12345678901234567890123456789012345678';

// The base item of each case, and what the peer holds instead (null: nothing).
function items(i) {
  const key = { id: S(`item ${i}`), sk: N(`${DIGITS_38.slice(0, 30)}.${String(i).padStart(8, '0')}`) };
  const rich = {
    ...key,
    big: N(`-${DIGITS_38}`),
    small: N('0.00000000000000000000000000000000000001'),
    bin: B(EVERY_BYTE),
    empty: S(''),
    grp: S(`g${i % 3}`),
    ss: { SS: ['b', 'a', `text ${i}`] },
    ns: { NS: [DIGITS_38, '-1.5', String(i)] },
    bs: { BS: [EVERY_BYTE, Buffer.from([0]), Buffer.from([255, 254])] },
    doc: {
      M: {
        list: { L: [N(DIGITS_38), B([0, 1, 2]), { L: [] }, { M: {} }, { NULL: true }, { BOOL: false }] },
        nested: { M: { deep: { NS: ['1', '2'] }, s: S('') } },
      },
    },
  };
  return { key, rich };
}

// Twelve equal pairs, 30 changed (more than one batch of writes), 3 missing in the peer, 4 only
// in the peer.
function seed() {
  const source = [];
  const target = [];
  let i = 0;
  for (let n = 0; n < 12; n++, i++) {
    const { rich } = items(i);
    source.push(rich);
    target.push(rich);
  }
  const changes = [
    (t) => ({ ...t, big: N(DIGITS_38) }), // a sign lost
    (t) => ({ ...t, bin: B(EVERY_BYTE.subarray(1)) }), // a byte lost
    (t) => ({ ...t, ss: { SS: ['a', 'b'] } }), // a set member lost
    (t) => ({ ...t, doc: { M: { ...t.doc.M, nested: { M: { s: S('') } } } } }), // nested value lost
    (t) => {
      const { empty, ...rest } = t; // an attribute lost
      return rest;
    },
    (t) => ({ ...t, extra: S('peer only') }), // an attribute too many
  ];
  const changed = 30;
  for (let n = 0; n < changed; n++, i++) {
    const { rich } = items(i);
    source.push(rich);
    target.push(changes[n % changes.length](rich));
  }
  for (let n = 0; n < 3; n++, i++) source.push(items(i).rich);
  for (let n = 0; n < 4; n++, i++) target.push(items(i).rich);
  return { source, target, changed };
}

// A number's value as one text, whatever notation the table answers with.
function decimal(text) {
  const m = /^(-?)(\d*)\.?(\d*)(?:[eE]([+-]?\d+))?$/.exec(text);
  assert.ok(m, `not a number: ${text}`);
  const [, sign, whole, fraction, exponent] = m;
  let digits = (whole + fraction).replace(/^0+/, '');
  let power = Number(exponent ?? 0) - fraction.length;
  if (digits === '') return '0';
  while (digits.endsWith('0')) {
    digits = digits.slice(0, -1);
    power++;
  }
  return `${sign}${digits}e${power}`;
}

// A line's wire JSON as the SDK takes it: binaries as bytes.
function fromWire(value) {
  if (Array.isArray(value)) return value.map(fromWire);
  if (value === null || typeof value !== 'object') return value;
  const out = {};
  for (const [name, member] of Object.entries(value)) {
    if (name === 'B') out.B = Buffer.from(member, 'base64');
    else if (name === 'BS') out.BS = member.map((b) => Buffer.from(b, 'base64'));
    else out[name] = fromWire(member);
  }
  return out;
}

// Items in a form that compares equal whatever order the table lists set members in.
function canonical(value) {
  if (Buffer.isBuffer(value) || value instanceof Uint8Array) return `bytes:${Buffer.from(value).toString('base64')}`;
  if (Array.isArray(value)) return value.map(canonical);
  if (value === null || typeof value !== 'object') return value;
  const out = {};
  for (const name of Object.keys(value).sort()) {
    let member = canonical(value[name]);
    if (name === 'N') member = decimal(member);
    if (name === 'NS') member = member.map(decimal);
    out[name] = ['SS', 'NS', 'BS'].includes(name) ? [...member].sort() : member;
  }
  return out;
}

// Applies the file to the peer table as a user would: 25 requests per BatchWriteItem, again
// for whatever the service leaves unprocessed.
async function applyRepair(lines, table) {
  const requests = lines.map((line) => fromWire(JSON.parse(line)));
  for (let i = 0; i < requests.length; i += 25) {
    let pending = { [table]: requests.slice(i, i + 25) };
    for (let attempt = 0; pending && Object.keys(pending).length; attempt++) {
      if (attempt > 20) throw new Error('repair writes left unprocessed');
      const out = await client(TARGET_KEY).send(new BatchWriteItemCommand({ RequestItems: pending }));
      pending = out.UnprocessedItems;
    }
  }
}

async function peerItems(table) {
  const out = await client(TARGET_KEY).send(new ScanCommand({ TableName: table, ConsistentRead: true }));
  return out.Items;
}

// Runs a check with the repair file and returns the run, the file's lines and the findings.
async function checkWithRepair(table, top) {
  const run = await runCheck(
    { sourceTable: table, top: { repair_output: 'repair.jsonl', check_parallel: 4, ...top } },
    { keep: true },
  );
  try {
    assert.equal(run.status, 0, run.stdout + run.stderr);
    assert.deepEqual(run.errors, []);
    const text = readFileSync(path.join(run.workDir, 'out', 'repair.jsonl'), 'utf8');
    assert.ok(text === '' || text.endsWith('\n'), 'the file ends with its last line');
    const lines = text === '' ? [] : text.slice(0, -1).split('\n');
    const findings = run.report.records.filter((r) => /^(index_)?item_/.test(r.value.type));
    return { run, lines, findings };
  } finally {
    removeWorkDir(run.workDir);
  }
}

const created = [];
after(() => Promise.all(created.map(dropPair)));

async function roundTrip({ reverse }) {
  const table = uniqueName(reverse ? 'repair_rev' : 'repair');
  created.push(table);
  const { source, target, changed } = seed();
  const shape = { name: table, pk: ['id', 'S'], sk: ['sk', 'N'], lsis: [{ name: 'by_grp', sk: ['grp', 'S'] }] };
  await createPair(shape, source, target);
  const top = reverse ? { reverse_check: true } : {};

  const first = await checkWithRepair(table, top);
  const types = (type) => first.findings.filter((r) => r.value.type === type);
  assert.equal(types('item_diff').length, changed);
  assert.equal(types('item_missing_in_peer').length, 3);
  assert.ok(types('index_item_diff').length > 0, 'the index finds the changes too');
  assert.equal(types('item_missing_in_base').length, reverse ? 4 : 0);

  // One line per table finding, in the report's order; index findings have none.
  const mendable = first.findings.filter((r) =>
    ['item_diff', 'item_missing_in_peer', 'item_missing_in_base'].includes(r.value.type));
  assert.equal(first.lines.length, mendable.length);
  const sourceById = new Map(source.map((item) => [item.id.S, item]));
  mendable.forEach((record, n) => {
    const line = JSON.parse(first.lines[n]);
    const id = record.value.key.id;
    if (record.value.type === 'item_missing_in_base') {
      assert.deepEqual(Object.keys(line), ['DeleteRequest']);
      const key = fromWire(line.DeleteRequest.Key);
      assert.deepEqual(Object.keys(key).sort(), ['id', 'sk']);
      assert.equal(key.id.S, id);
    } else {
      assert.deepEqual(Object.keys(line), ['PutRequest']);
      assert.deepEqual(canonical(fromWire(line.PutRequest.Item)), canonical(sourceById.get(id)), id);
    }
  });

  await applyRepair(first.lines, table);

  const second = await checkWithRepair(table, top);
  assert.deepEqual(second.findings.map((r) => r.line), []);
  assert.deepEqual(second.lines, []);
  // The peer holds the base's items, each exactly, and, without the reverse check, its extras.
  const peer = await peerItems(table);
  const peerById = new Map(peer.map((item) => [item.id.S, item]));
  for (const item of source) assert.deepEqual(canonical(peerById.get(item.id.S)), canonical(item), item.id.S);
  assert.equal(peer.length, source.length + (reverse ? 0 : 4));
}

test('the repair file mends changed and missing items and nothing else', async () => {
  await roundTrip({ reverse: false });
});

// With the reverse check the extra peer items are deleted too.
test('with the reverse check, the repair file also deletes the peer\'s extra items', async () => {
  await roundTrip({ reverse: true });
});
