// The live-table harness itself, on DynamoDB Local: the writer and a faithful replicator leave
// the target equal to the source; a lossy replicator and planted divergences leave exactly their
// keys different; the Streams front serves rollovers, expired iterators, throttling, trimmed
// data, a disabled stream and a time to live as commanded, read with the AWS SDK's own clients.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { DescribeTableCommand, DescribeTimeToLiveCommand, GetItemCommand, PutItemCommand } from '@aws-sdk/client-dynamodb';
import { DescribeStreamCommand, GetRecordsCommand, GetShardIteratorCommand } from '@aws-sdk/client-dynamodb-streams';
import { uniqueName } from './lib/ddb.mjs';
import { runCheck } from './lib/check.mjs';
import {
  compositeKey,
  createLivePair,
  ddbClient,
  diffSides,
  plantDivergences,
  startLossyReplicator,
  startReplicator,
  startStreamsFront,
  startWriter,
  streamsClient,
} from './lib/live.mjs';

const pairs = [];
const fronts = [];
// Writers and replicators still running when a test failed half-way are stopped at the end.
const running = [];
after(async () => {
  await Promise.all(running.map((r) => r.stop().catch(() => {})));
  await Promise.all(fronts.map((f) => f.stop()));
  await Promise.all(pairs.map((p) => p.drop()));
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const names = (prefix, n) => Array.from({ length: n }, (_, i) => `${prefix}-${String(i).padStart(3, '0')}`);
const itemOf = (key, v) => ({ id: { S: key }, v: { N: String(v) }, seeded: { BOOL: true } });

async function livePair(items = []) {
  const pair = await createLivePair({ name: uniqueName('live'), pk: ['id', 'S'] }, { items });
  pairs.push(pair);
  return pair;
}

function replicate(...args) {
  const replicator = startReplicator(...args);
  running.push(replicator);
  return replicator;
}

function startLossy(...args) {
  const replicator = startLossyReplicator(...args);
  running.push(replicator);
  return replicator;
}

function write(...args) {
  const writer = startWriter(...args);
  running.push(writer);
  return writer;
}

async function front() {
  const f = await startStreamsFront();
  fronts.push(f);
  return f;
}

test('the writer and a faithful replicator leave the target equal to the source', async () => {
  const quiet = names('quiet', 50);
  const pool = names('pool', 60);
  const hot = names('hot', 3);
  // half the pool starts on both sides, the other half is inserted by the writer
  const pair = await livePair([...quiet, ...pool.slice(0, 30)].map((k, i) => itemOf(k, i)));
  const streams = await front();
  const replicator = replicate(pair.source, pair.target, { endpoint: streams.url });
  await replicator.ready;
  const writer = write(pair.source, { keys: pool, hot, rate: 200 });
  await sleep(3000);
  const written = await writer.stop();
  await replicator.drain();
  await replicator.stop();

  assert.equal(written.errors, 0, String(writer.errors[0]));
  for (const kind of ['puts', 'updates', 'deletes', 'hot']) assert.ok(written[kind] > 0, `${kind}: ${JSON.stringify(written)}`);
  // every key written is the pool's or a hot one, and every hot key was written many times
  assert.deepEqual([...writer.touched].filter((k) => !pool.includes(k) && !hot.includes(k)), []);
  for (const k of hot) assert.ok(writer.history.get(k).length >= 10, `${k}: ${writer.history.get(k).length} writes`);
  // each write that changed something is one stream record, read and applied once
  assert.equal(replicator.stats.read, written.recorded);
  assert.equal(replicator.stats.applied, written.recorded);
  assert.equal(replicator.stats.dropped, 0);
  assert.ok(replicator.stats.minDelayMs >= 300, `applied ${replicator.stats.minDelayMs} ms after reading`);
  // within each key, records are applied in the order the stream holds them
  const lastSeq = new Map();
  for (const { key, sequenceNumber } of replicator.applied) {
    assert.ok(!lastSeq.has(key) || BigInt(lastSeq.get(key)) < BigInt(sequenceNumber), key);
    lastSeq.set(key, sequenceNumber);
  }
  // the replicator read its one shard no faster than the service allows
  const counters = await streams.counters();
  const [shard] = Object.keys(counters.shards);
  assert.equal(Object.keys(counters.shards).length, 1);
  assert.equal(counters.shards[shard].GetRecords, replicator.stats.getRecords);
  assert.ok(counters.peakPerSecond[shard] <= 5, `${counters.peakPerSecond[shard]} GetRecords in one second`);

  assert.deepEqual(await diffSides(pair), { changed: [], onlySource: [], onlyTarget: [] });
  // the writer's own record of each key is what the source holds
  for (const k of writer.touched) {
    const expected = writer.expected(k);
    const got = await pair.source.client.send(new GetItemCommand({ TableName: pair.name, Key: { id: { S: k } }, ConsistentRead: true }));
    assert.deepEqual(got.Item ?? null, expected, k);
  }
});

test('a lossy replicator and planted divergences leave exactly their keys different', async () => {
  const quiet = names('quiet', 40);
  const pool = names('pool', 40);
  const lost = names('lost', 5);
  const hot = names('hot', 2);
  const pair = await livePair([...quiet, ...pool].map((k, i) => itemOf(k, i)));
  const plants = [
    // an item whose time to live ran out long ago, as a test of expired items plants it
    { key: quiet[3], kind: 'changed', attributes: { expires_at: { N: '1000' } } },
    { key: quiet[7], kind: 'missing' },
    { key: 'planted-extra', kind: 'extra' },
  ];
  // a plant is refused on a key the writer is given, before it starts as while it runs
  const writerKeys = { keys: pool, hot, once: lost };
  await assert.rejects(plantDivergences(pair, [{ key: pool[5], kind: 'missing' }], { avoid: pool }), /the writer touches pool-005/);
  const planted = await plantDivergences(pair, plants, { avoid: [...pool, ...hot, ...lost] });
  const replicator = startLossy(pair.source, pair.target, lost, { delayMs: 100, start: 'TRIM_HORIZON' });
  await replicator.ready;
  const writer = write(pair.source, { ...writerKeys, rate: 150 });
  await assert.rejects(plantDivergences(pair, [{ key: hot[1], kind: 'changed' }], { writer }), /the writer touches hot-001/);
  await sleep(1500);
  const written = await writer.stop();
  await replicator.drain();
  await replicator.stop();

  assert.equal(written.errors, 0, String(writer.errors[0]));
  assert.equal(written.once, lost.length);
  for (const k of lost) assert.equal(writer.history.get(k).length, 1, k);
  assert.equal(replicator.stats.dropped, lost.length);
  assert.equal(replicator.stats.applied, written.recorded - lost.length);
  assert.deepEqual(
    planted.map((p) => [p.key, p.kind, p.item?.planted?.S ?? null, p.item?.expires_at?.N ?? null]),
    [[quiet[3], 'changed', 'changed', '1000'], [quiet[7], 'missing', null, null], ['planted-extra', 'extra', 'extra', null]],
  );
  assert.deepEqual(await diffSides(pair), {
    changed: [quiet[3]],
    onlySource: [...lost, quiet[7]].sort(),
    onlyTarget: ['planted-extra'],
  });
});

// A pair whose source stream is read through the front with a client that shows every answer.
async function frontedStream(items = []) {
  const pair = await livePair(items);
  const f = await front();
  const s = streamsClient(pair.source.accessKeyId, f.url, { maxAttempts: 1 });
  const arn = pair.source.streamArn;
  const describe = async (input = {}) => (await s.send(new DescribeStreamCommand({ StreamArn: arn, ...input }))).StreamDescription;
  const iterator = async (ShardId, ShardIteratorType = 'TRIM_HORIZON') =>
    (await s.send(new GetShardIteratorCommand({ StreamArn: arn, ShardId, ShardIteratorType }))).ShardIterator;
  const records = (ShardIterator) => s.send(new GetRecordsCommand({ ShardIterator }));
  const put = (key, v) => pair.source.client.send(new PutItemCommand({ TableName: pair.name, Item: itemOf(key, v) }));
  return { pair, front: f, describe, iterator, records, put, arn };
}

const keysOf = (out) => out.Records.map((r) => r.dynamodb.Keys.id.S);

test('the front passes the stream through untouched until told otherwise', async () => {
  const { describe, iterator, records, put, pair } = await frontedStream();
  const direct = (await pair.source.streams.send(new DescribeStreamCommand({ StreamArn: pair.source.streamArn }))).StreamDescription;
  const fronted = await describe();
  assert.deepEqual(fronted.Shards, direct.Shards);
  assert.equal(fronted.StreamStatus, 'ENABLED');
  const it = await iterator(fronted.Shards[0].ShardId);
  await put('a', 1);
  await put('b', 2);
  await sleep(100);
  const out = await records(it);
  assert.deepEqual(keysOf(out), ['a', 'b']);
  assert.deepEqual(out.Records.map((r) => r.eventName), ['INSERT', 'INSERT']);
  assert.ok(out.NextShardIterator);
});

test('a rollover closes the shard at the last record and serves later records from a child', async () => {
  const { front: f, describe, iterator, records, put } = await frontedStream();
  const [first] = (await describe()).Shards;
  const it = await iterator(first.ShardId);
  await put('a', 1);
  await put('b', 2);
  await sleep(100);
  const rolled = await f.rollover();
  assert.equal(rolled.closed, first.ShardId);
  await put('c', 3);
  await put('d', 4);
  await sleep(100);

  const shards = (await describe()).Shards;
  assert.equal(shards.length, 2);
  assert.equal(shards[0].ShardId, first.ShardId);
  assert.equal(shards[0].SequenceNumberRange.EndingSequenceNumber, rolled.endingSequenceNumber);
  assert.deepEqual(shards[1], {
    ShardId: rolled.child,
    ParentShardId: first.ShardId,
    SequenceNumberRange: { StartingSequenceNumber: (BigInt(rolled.endingSequenceNumber) + 1n).toString().padStart(21, '0') },
  });
  // the parent reads to its end, then has no next iterator
  const parent = await records(it);
  assert.deepEqual(keysOf(parent), ['a', 'b']);
  assert.equal(parent.Records[1].dynamodb.SequenceNumber, rolled.endingSequenceNumber);
  assert.equal(parent.NextShardIterator, undefined);
  const child = await records(await iterator(rolled.child));
  assert.deepEqual(keysOf(child), ['c', 'd']);
  assert.ok(child.NextShardIterator);
  // paged by shard
  const page = await describe({ Limit: 1 });
  assert.deepEqual([page.Shards.map((s) => s.ShardId), page.LastEvaluatedShardId], [[first.ShardId], first.ShardId]);
  const rest = await describe({ ExclusiveStartShardId: first.ShardId });
  assert.deepEqual([rest.Shards.map((s) => s.ShardId), rest.LastEvaluatedShardId], [[rolled.child], undefined]);
  // a second rollover closes the child after its own last record
  const again = await f.rollover();
  assert.equal(again.closed, rolled.child);
  await put('e', 5);
  await sleep(100);
  assert.deepEqual(keysOf(await records(child.NextShardIterator)), []);
  assert.deepEqual(keysOf(await records(await iterator(again.child))), ['e']);
});

test('the replicator follows a rollover into the child shard through expiry and throttling', async () => {
  const { pair, front: f } = await frontedStream();
  const replicator = replicate(pair.source, pair.target, { endpoint: f.url, delayMs: 50 });
  await replicator.ready;
  const writer = write(pair.source, { keys: names('k', 20), rate: 100 });
  await f.addFaults([{ fault: 'expire', times: 1 }]);
  await sleep(700);
  const rolled = await f.rollover();
  await f.addFaults([
    { fault: 'throttle', shardId: rolled.child, times: 2 },
    { fault: 'expire', shardId: rolled.child, times: 1 },
  ]);
  await sleep(700);
  const written = await writer.stop();
  await replicator.drain();
  await replicator.stop();
  assert.deepEqual(
    [replicator.stats.shards, replicator.stats.expired, replicator.stats.throttled],
    [2, 2, 2],
  );
  assert.equal(replicator.stats.read, written.recorded);
  assert.equal(replicator.stats.applied, written.recorded);
  assert.deepEqual(await diffSides(pair), { changed: [], onlySource: [], onlyTarget: [] });
  const counters = await f.counters();
  assert.deepEqual(Object.keys(counters.shards).sort(), [rolled.closed, rolled.child].sort());
  for (const shard of [rolled.closed, rolled.child]) assert.ok(counters.peakPerSecond[shard] <= 5, JSON.stringify(counters.peakPerSecond));
  // each answer the front refused is followed on that shard by a call that it served
  const answers = counters.log.filter((e) => e.op === 'GetRecords' && e.shardId === rolled.child).map((e) => e.answer);
  assert.deepEqual(answers.filter((a) => a !== 'pass'), ['LimitExceededException', 'LimitExceededException', 'ExpiredIteratorException']);
  assert.equal(answers[answers.length - 1], 'pass');
});

test('expired iterators: the next call, or one older than a limit', async () => {
  const { front: f, describe, iterator, records } = await frontedStream();
  const [shard] = (await describe()).Shards;
  const it = await iterator(shard.ShardId);
  await f.addFaults([{ fault: 'expire', times: 1 }]);
  await assert.rejects(records(it), { name: 'ExpiredIteratorException' });
  assert.ok((await records(it)).NextShardIterator);

  await f.addFaults([{ fault: 'expire', olderThanMs: 800 }]);
  const fresh = await iterator(shard.ShardId);
  assert.ok((await records(fresh)).NextShardIterator);
  await sleep(900);
  await assert.rejects(records(fresh), { name: 'ExpiredIteratorException' });
  // a renewed iterator is young again
  assert.ok((await records(await iterator(shard.ShardId))).NextShardIterator);
});

test('throttling, trimmed data and the counters of what was served', async () => {
  const { front: f, describe, iterator, records } = await frontedStream();
  const [shard] = (await describe()).Shards;
  const it = await iterator(shard.ShardId);
  await f.reset();
  await f.addFaults([
    { fault: 'throttle', times: 2 },
    { fault: 'trimmed', op: 'GetShardIterator', times: 1 },
  ]);
  await assert.rejects(records(it), { name: 'LimitExceededException' });
  await assert.rejects(records(it), { name: 'LimitExceededException' });
  await records(it);
  await assert.rejects(iterator(shard.ShardId), { name: 'TrimmedDataAccessException' });
  const next = await iterator(shard.ShardId);
  await f.addFaults([{ fault: 'trimmed', shardId: shard.ShardId }]);
  await assert.rejects(records(next), { name: 'TrimmedDataAccessException' });
  await assert.rejects(records(next), { name: 'TrimmedDataAccessException' });

  const counters = await f.counters();
  assert.deepEqual(counters.ops, { GetRecords: 5, GetShardIterator: 2 });
  assert.deepEqual(counters.shards, { [shard.ShardId]: { GetRecords: 5, GetShardIterator: 2 } });
  assert.deepEqual(
    counters.log.map((e) => [e.op, e.answer]),
    [
      ['GetRecords', 'LimitExceededException'],
      ['GetRecords', 'LimitExceededException'],
      ['GetRecords', 'pass'],
      ['GetShardIterator', 'TrimmedDataAccessException'],
      ['GetShardIterator', 'pass'],
      ['GetRecords', 'TrimmedDataAccessException'],
      ['GetRecords', 'TrimmedDataAccessException'],
    ],
  );
});

test('a disabled stream is reported so, and its open shard reads to its end', async () => {
  const { pair, front: f, describe, iterator, records, put } = await frontedStream();
  const [shard] = (await describe()).Shards;
  const it = await iterator(shard.ShardId);
  await put('a', 1);
  await sleep(100);
  const disabled = await f.disable();
  assert.deepEqual([disabled.closed, disabled.child], [shard.ShardId, null]);
  const d = await describe();
  assert.equal(d.StreamStatus, 'DISABLED');
  assert.equal(d.Shards.length, 1);
  assert.equal(d.Shards[0].SequenceNumberRange.EndingSequenceNumber, disabled.endingSequenceNumber);
  const fronted = ddbClient(pair.source.accessKeyId, f.url, { maxAttempts: 1 });
  const table = (await fronted.send(new DescribeTableCommand({ TableName: pair.name }))).Table;
  assert.deepEqual(table.StreamSpecification, { StreamEnabled: false });
  assert.equal(table.LatestStreamArn, pair.source.streamArn);
  await put('b', 2);
  await sleep(100);
  const out = await records(it);
  assert.deepEqual([keysOf(out), out.NextShardIterator], [['a'], undefined]);
});

test('the front answers DescribeTimeToLive for the tables it is told of', async () => {
  const { pair, front: f } = await frontedStream();
  const other = await livePair();
  await f.ttl(pair.name, 'expires_at');
  const ask = (p) =>
    ddbClient(p.source.accessKeyId, f.url, { maxAttempts: 1 }).send(new DescribeTimeToLiveCommand({ TableName: p.name }));
  assert.deepEqual((await ask(pair)).TimeToLiveDescription, { TimeToLiveStatus: 'ENABLED', AttributeName: 'expires_at' });
  assert.deepEqual((await ask(other)).TimeToLiveDescription, { TimeToLiveStatus: 'DISABLED' });
  const counters = await f.counters();
  assert.equal(counters.ops.DescribeTimeToLive, 2);
});

test('one front keeps the two sides of a pair apart', async () => {
  // both sides' tables have one name, and the emulator may give their streams one ARN
  const pair = await livePair();
  const f = await front();
  const describeSide = async (side) =>
    (await streamsClient(side.accessKeyId, f.url, { maxAttempts: 1 }).send(new DescribeStreamCommand({ StreamArn: side.streamArn })))
      .StreamDescription;
  await Promise.all([describeSide(pair.source), describeSide(pair.target)]);
  await assert.rejects(f.rollover(), /no one stream fits/);
  const rolled = await f.rollover(pair.source);
  assert.deepEqual((await describeSide(pair.source)).Shards.map((s) => s.ShardId).slice(1), [rolled.child]);
  const [targetShard] = (await describeSide(pair.target)).Shards;
  assert.deepEqual([(await describeSide(pair.target)).Shards.length, targetShard.SequenceNumberRange.EndingSequenceNumber], [1, undefined]);

  await f.ttl(pair.name, 'expires_at', { side: pair.target });
  const ttlOf = async (side) =>
    (await ddbClient(side.accessKeyId, f.url, { maxAttempts: 1 }).send(new DescribeTimeToLiveCommand({ TableName: pair.name })))
      .TimeToLiveDescription.TimeToLiveStatus;
  assert.deepEqual([await ttlOf(pair.source), await ttlOf(pair.target)], ['DISABLED', 'ENABLED']);
});

test('a check through the front gets what it gets from DynamoDB Local itself', async () => {
  const pair = await livePair(names('k', 30).map((k, i) => itemOf(k, i)));
  await plantDivergences(pair, [
    { key: 'k-004', kind: 'changed' },
    { key: 'k-009', kind: 'missing' },
  ]);
  const f = await front();
  const options = (endpoint) => ({
    sourceTable: pair.name,
    source: { ...pair.sides.source, ...(endpoint ? { endpoint_url: endpoint } : {}) },
    target: { ...pair.sides.target, ...(endpoint ? { endpoint_url: endpoint } : {}) },
  });
  const direct = await runCheck(options());
  const fronted = await runCheck(options(f.url));
  assert.equal(direct.status, 0, direct.stdout + direct.stderr);
  const seen = (run) => ({
    status: run.status,
    stderr: run.stderr,
    info: run.info,
    warnings: run.warnings,
    errors: run.errors,
    records: run.report.records.map((r) => r.masked).sort(),
  });
  assert.deepEqual(seen(fronted), seen(direct));
  assert.ok(direct.report.records.length >= 3);
  const counters = await f.counters();
  assert.ok(counters.ops.Scan > 0 && counters.ops.DescribeTable > 0, JSON.stringify(counters.ops));
});

test('a table with a sort key and an index: names round-trip and the copy is equal', async () => {
  const names = compositeKey(['id', 'S'], ['sk', 'N']);
  for (const [name, keys] of [
    ['a#1', { id: { S: 'a' }, sk: { N: '1' } }],
    ['p-7#-2.5', { id: { S: 'p-7' }, sk: { N: '-2.5' } }],
  ]) {
    assert.deepEqual([names.attributes(name), names.name(keys)], [keys, name]);
  }
  const shape = { name: uniqueName('livesk'), pk: ['id', 'S'], sk: ['sk', 'N'], lsis: [{ name: 'by_g', sk: ['g', 'S'] }] };
  const pool = Array.from({ length: 30 }, (_, i) => `p${i % 10}#${i}`);
  const pair = await createLivePair(shape, { items: pool.slice(0, 10).map((k) => ({ ...names.attributes(k), g: { S: 'seed' } })) });
  pairs.push(pair);
  const replicator = replicate(pair.source, pair.target, { delayMs: 50 });
  await replicator.ready;
  const writer = write(pair.source, {
    keys: pool,
    hot: ['hot#1'],
    rate: 100,
    attributes: (_key, n) => ({ g: { S: `g${n % 3}` } }),
    durationMs: 1000,
  });
  const written = await writer.done;
  assert.equal(await writer.stop(), written);
  await replicator.drain();
  await replicator.stop();
  assert.equal(replicator.stats.applied, written.recorded);
  const puts = [...writer.history.values()].flat().filter((h) => h.op === 'put');
  assert.ok(puts.length > 0 && puts.every((h) => /^g[012]$/.test(h.item.g.S)));
  assert.deepEqual(await diffSides(pair), { changed: [], onlySource: [], onlyTarget: [] });
});
