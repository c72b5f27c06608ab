// Live tables for end-to-end tests: a source/target pair with streams, a writer that keeps the
// source busy, replicators that copy its stream to the target (faithfully or losing chosen keys),
// divergences planted on quiet keys, and the Streams front of tests/fault/streams-server.mjs.
//
//   const pair = await createLivePair({ name: uniqueName('live'), pk: ['id', 'S'] }, { items });
//   const replicator = startReplicator(pair.source, pair.target);
//   await replicator.ready;                      // iterators taken from LATEST
//   const writer = startWriter(pair.source, { keys: poolKeys, hot: ['hot-0'] });
//   ... the check runs with pair.sides as its source/target options ...
//   await writer.stop(); await replicator.drain(); await replicator.stop(); await pair.drop();
//
// Keys are given as names (strings); `keyNames` turns a name into the key attributes and back.
// The default is stringKey for a table without a sort key, compositeKey for one with.
//
// DynamoDB Local binds a stream to the access key that made its table, and writes to a table
// with a stream slow down with the stream records of every table made earlier under that key: so
// each pair is made under two access keys of its own.
import { randomBytes } from 'node:crypto';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';
import {
  DynamoDBClient,
  DeleteItemCommand,
  DescribeTableCommand,
  PutItemCommand,
  ScanCommand,
  UpdateItemCommand,
  UpdateTableCommand,
} from '@aws-sdk/client-dynamodb';
import {
  DynamoDBStreamsClient,
  DescribeStreamCommand,
  GetRecordsCommand,
  GetShardIteratorCommand,
} from '@aws-sdk/client-dynamodb-streams';
import { DDB_ENDPOINT, REGION, SECRET, createTable, deleteTable, putItems } from './ddb.mjs';
import { startLoopbackServer } from './fault.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// An access key id no other test uses.
export function freshAccessKey(prefix = 'live') {
  return `${prefix}${randomBytes(6).toString('hex')}`;
}

export function ddbClient(accessKeyId, endpoint = DDB_ENDPOINT, extra = {}) {
  return new DynamoDBClient({
    endpoint,
    region: REGION,
    credentials: { accessKeyId, secretAccessKey: SECRET },
    maxAttempts: 5,
    ...extra,
  });
}

// A Streams client; `maxAttempts: 1` shows every answer of the endpoint as it is.
export function streamsClient(accessKeyId, endpoint = DDB_ENDPOINT, extra = {}) {
  return new DynamoDBStreamsClient({
    endpoint,
    region: REGION,
    credentials: { accessKeyId, secretAccessKey: SECRET },
    maxAttempts: 5,
    ...extra,
  });
}

// Names to key attributes and back, for a table keyed by one string attribute.
export function stringKey(attribute = 'id') {
  return {
    attributes: (name) => ({ [attribute]: { S: name } }),
    name: (keys) => keys[attribute].S,
  };
}

// Names to key attributes and back, for a table with a sort key: "<partition>#<sort>" (the
// partition value holds no '#'). Each part is [attribute, 'S' | 'N'].
export function compositeKey(pk = ['id', 'S'], sk = ['sk', 'N']) {
  return {
    attributes: (name) => {
      const at = name.indexOf('#');
      return { [pk[0]]: { [pk[1]]: name.slice(0, at) }, [sk[0]]: { [sk[1]]: name.slice(at + 1) } };
    },
    name: (keys) => `${keys[pk[0]][pk[1]]}#${keys[sk[0]][sk[1]]}`,
  };
}

// A table under an access key of its own, streams on. The items are written before the stream
// is enabled, so the stream holds only the test's later writes.
//   side: { accessKeyId, table, client, streams, streamArn, keyNames }
async function createLiveTable(shape, items, { accessKeyId = freshAccessKey(), stream = true, keyNames }) {
  await createTable(accessKeyId, shape);
  if (items.length) await putItems(accessKeyId, shape.name, items);
  const client = ddbClient(accessKeyId);
  let streamArn = null;
  if (stream) {
    const out = await client.send(
      new UpdateTableCommand({
        TableName: shape.name,
        StreamSpecification: { StreamEnabled: true, StreamViewType: 'NEW_AND_OLD_IMAGES' },
      }),
    );
    streamArn = out.TableDescription.LatestStreamArn;
    if (!streamArn) {
      streamArn = (await client.send(new DescribeTableCommand({ TableName: shape.name }))).Table.LatestStreamArn;
    }
  }
  return { accessKeyId, table: shape.name, client, streams: streamsClient(accessKeyId), streamArn, keyNames };
}

// The same table on two fresh accounts, both with streams (unless `streams` says otherwise:
// 'source', 'target', 'none'), filled with `items` (the target with `targetItems` when given).
// Returns { name, source, target, sides, drop }; `sides` are the check's source/target options
// for configText (the access key of each side).
export async function createLivePair(shape, { items = [], targetItems = items, streams = 'both', keyNames } = {}) {
  const names = keyNames ?? (shape.sk ? compositeKey(shape.pk, shape.sk) : stringKey(shape.pk[0]));
  const [source, target] = await Promise.all([
    createLiveTable(shape, items, { stream: streams === 'both' || streams === 'source', keyNames: names }),
    createLiveTable(shape, targetItems, { stream: streams === 'both' || streams === 'target', keyNames: names }),
  ]);
  return {
    name: shape.name,
    source,
    target,
    sides: { source: { access_key_id: source.accessKeyId }, target: { access_key_id: target.accessKeyId } },
    drop: () => Promise.all([deleteTable(source.accessKeyId, shape.name), deleteTable(target.accessKeyId, shape.name)]),
  };
}

// Every item of a side, by key name.
export async function scanSide(side) {
  const items = new Map();
  let ExclusiveStartKey;
  do {
    const out = await side.client.send(new ScanCommand({ TableName: side.table, ConsistentRead: true, ExclusiveStartKey }));
    for (const item of out.Items ?? []) items.set(side.keyNames.name(item), item);
    ExclusiveStartKey = out.LastEvaluatedKey;
  } while (ExclusiveStartKey);
  return items;
}

// An attribute value in one text whatever the order of its map members and set elements.
export function canonical(value) {
  if (Array.isArray(value)) return `[${value.map(canonical).join(',')}]`;
  if (value instanceof Uint8Array) return `b64:${Buffer.from(value).toString('base64')}`;
  if (value !== null && typeof value === 'object') {
    const entries = Object.keys(value)
      .sort()
      .map((k) => {
        const v = value[k];
        if (['SS', 'NS', 'BS'].includes(k)) return `${k}:${v.map(canonical).sort().join(',')}`;
        return `${JSON.stringify(k)}:${canonical(v)}`;
      });
    return `{${entries.join(',')}}`;
  }
  return JSON.stringify(value);
}

// Where the two sides differ: { changed, onlySource, onlyTarget }, key names sorted.
export async function diffSides(pair) {
  const [a, b] = await Promise.all([scanSide(pair.source), scanSide(pair.target)]);
  const changed = [];
  const onlySource = [];
  for (const [k, item] of a) {
    if (!b.has(k)) onlySource.push(k);
    else if (canonical(item) !== canonical(b.get(k))) changed.push(k);
  }
  const onlyTarget = [...b.keys()].filter((k) => !a.has(k));
  return { changed: changed.sort(), onlySource: onlySource.sort(), onlyTarget: onlyTarget.sort() };
}

// Writes to the source for as long as it runs: `rate` writes a second (default 200) on random
// keys of `keys` (PutItem, UpdateItem and DeleteItem in the shares of `mix`, an insert whenever the
// key has no item), each of `hot` every `hotEveryMs` (default 50), and each of `once` a single time
// near the start. Writes to one key never overlap, so their order is the order they were made.
// A PutItem's item also has `attributes(key, n)` (an index's sort key, say).
//   writer.history: key -> [{ t (performance.now() when answered), op, item (null: deleted),
//                   recorded (the write made a stream record: false for a delete of no item) }]
//   writer.touched: every key it ever wrote (or tried to delete); writer.mayTouch: every key it
//                   was given
//   writer.expected(key): the item it last left there (null: none; undefined: never written)
//   await writer.stop() -> { writes, recorded, puts, updates, deletes, noops, hot, once, errors,
//                            durationMs }; with the option durationMs it stops by itself then,
//                            and await writer.done gives the same counts
export function startWriter(side, { keys = [], hot = [], once = [], rate = 200, hotEveryMs = 50, mix = { put: 0.4, update: 0.4, delete: 0.2 }, attributes = () => ({}), durationMs, maxInFlight = 16 } = {}) {
  const names = side.keyNames;
  const history = new Map();
  const touched = new Set();
  const busy = new Set();
  const counts = { writes: 0, recorded: 0, puts: 0, updates: 0, deletes: 0, noops: 0, hot: 0, once: 0, errors: 0 };
  const errors = [];
  let stopping = false;
  let serial = 0;
  let inFlight = 0;
  const running = new Set();
  const started = performance.now();

  async function write(key, kind) {
    busy.add(key);
    touched.add(key);
    inFlight++;
    const n = ++serial;
    const Key = names.attributes(key);
    const choice = Math.random();
    const op = kind === 'insert' ? 'put' : choice < mix.put ? 'put' : choice < mix.put + mix.update ? 'update' : 'delete';
    try {
      let item;
      let recorded = true;
      if (op === 'put') {
        item = { ...Key, v: { N: String(n) }, by: { S: 'writer' }, pad: { S: randomBytes(8).toString('hex') }, ...attributes(key, n) };
        await side.client.send(new PutItemCommand({ TableName: side.table, Item: item }));
        counts.puts++;
      } else if (op === 'update') {
        const out = await side.client.send(
          new UpdateItemCommand({
            TableName: side.table,
            Key,
            UpdateExpression: 'SET v = :v, upd = :u ADD c :one',
            ExpressionAttributeValues: { ':v': { N: String(n) }, ':u': { S: 'writer' }, ':one': { N: '1' } },
            ReturnValues: 'ALL_NEW',
          }),
        );
        item = out.Attributes;
        counts.updates++;
      } else {
        const out = await side.client.send(new DeleteItemCommand({ TableName: side.table, Key, ReturnValues: 'ALL_OLD' }));
        item = null;
        recorded = out.Attributes !== undefined;
        counts.deletes++;
        if (!recorded) counts.noops++;
      }
      counts.writes++;
      if (recorded) counts.recorded++;
      if (!history.has(key)) history.set(key, []);
      history.get(key).push({ t: performance.now(), op, item, recorded });
    } catch (e) {
      counts.errors++;
      errors.push(e);
    } finally {
      busy.delete(key);
      inFlight--;
    }
  }

  const track = (promise) => {
    running.add(promise);
    promise.finally(() => running.delete(promise));
  };

  // Random keys at the rate asked, counted from the start so that a slow tick is made up.
  let made = 0;
  const tick = setInterval(() => {
    if (stopping || keys.length === 0) return;
    const due = Math.floor(((performance.now() - started) * rate) / 1000);
    while (made < due && inFlight < maxInFlight) {
      let key;
      for (let tries = 0; tries < 8 && (key === undefined || busy.has(key)); tries++) {
        key = keys[Math.floor(Math.random() * keys.length)];
      }
      made++;
      if (busy.has(key)) continue;
      track(write(key));
    }
    // Behind by more than a second: the endpoint is slower than the rate; do not pile up.
    if (due - made > rate) made = due - rate;
  }, 10);

  const hotTimers = hot.map((key) =>
    setInterval(() => {
      if (stopping || busy.has(key)) return;
      counts.hot++;
      track(write(key));
    }, hotEveryMs),
  );
  once.forEach((key, i) => {
    const timer = setTimeout(() => {
      if (stopping) return;
      counts.once++;
      track(write(key, 'insert'));
    }, 10 * i);
    hotTimers.push(timer);
  });

  let stopped;
  const stop = () =>
    (stopped ??= (async () => {
      stopping = true;
      clearInterval(tick);
      clearTimeout(endTimer);
      for (const t of hotTimers) clearInterval(t);
      while (running.size) await Promise.all([...running]);
      return { ...counts, durationMs: performance.now() - started };
    })());
  let endTimer;
  const done =
    durationMs === undefined ? undefined : new Promise((resolve) => (endTimer = setTimeout(() => resolve(stop()), durationMs)));

  return {
    history,
    touched,
    mayTouch: new Set([...keys, ...hot, ...once]),
    errors,
    expected(key) {
      const h = history.get(key);
      return h ? h[h.length - 1].item : undefined;
    },
    stop,
    done,
  };
}

// Copies the stream of `from` to `to`: every record read is applied `delayMs` later (default
// 300): INSERT and MODIFY as a PutItem of its NewImage, REMOVE as a DeleteItem, in order per
// key. Records of a key in `drop` are read and thrown away (a replicator that loses them).
// Each shard is read with at most `pollsPerSecond` GetRecords calls a second (default 4: the
// service allows 5), open shards from `start` ('LATEST' or 'TRIM_HORIZON'), shards that appear
// later from TRIM_HORIZON once their parent is read to its end. An expired iterator is renewed
// after the last record read (before any, from where the shard was first read); a throttled
// call is tried again a second later.
//   endpoint: where to read the stream (the Streams front, say); default the side's endpoint.
//   replicator.ready     resolves once the first shards' iterators are taken
//   replicator.stats     { getRecords, read, applied, dropped, pending, expired, throttled, shards,
//                          minDelayMs (the shortest time from reading a record to applying it) }
//   replicator.applied   [{ key, eventName, sequenceNumber }] in the order applied
//   await replicator.drain({ timeoutMs }) waits until every shard has come back empty after the
//                        call and nothing read is left to apply
//   await replicator.stop()
export function startReplicator(from, to, { delayMs = 300, start = 'LATEST', drop = [], pollsPerSecond = 4, endpoint, maxInFlight = 16 } = {}) {
  // The SDK's own retries would hide throttling and break the pacing: the replicator retries.
  const streams = streamsClient(from.accessKeyId, endpoint ?? DDB_ENDPOINT, { maxAttempts: 1 });
  const names = from.keyNames;
  const dropped = new Set(drop);
  const stats = { getRecords: 0, read: 0, applied: 0, dropped: 0, pending: 0, expired: 0, throttled: 0, shards: 0, minDelayMs: Infinity };
  const applied = [];
  const errors = [];
  const readers = new Map(); // shardId -> { done, lastEmptyAt, lastSequence }
  const queue = []; // records waiting for their time, in the order read
  const chains = new Map(); // key -> promise of its last apply
  let applying = 0;
  let stopping = false;
  // The last DescribeStream of watchShards: when it began, and how many shards it left unread
  // (children whose parent is still being read).
  let described = { at: 0, waiting: 0 };
  const interval = 1000 / pollsPerSecond;

  // DescribeStream and GetShardIterator, tried again a second after a throttle.
  async function patiently(command) {
    for (let attempt = 1; ; attempt++) {
      try {
        return await streams.send(command);
      } catch (e) {
        if (attempt >= 5 || e.name !== 'LimitExceededException') throw e;
        stats.throttled++;
        await sleep(1000);
      }
    }
  }

  async function describeAll() {
    const shards = [];
    let ExclusiveStartShardId;
    do {
      const out = await patiently(new DescribeStreamCommand({ StreamArn: from.streamArn, ExclusiveStartShardId }));
      shards.push(...out.StreamDescription.Shards);
      ExclusiveStartShardId = out.StreamDescription.LastEvaluatedShardId;
    } while (ExclusiveStartShardId);
    return shards;
  }

  async function iterator(shardId, type, sequenceNumber) {
    const input = { StreamArn: from.streamArn, ShardId: shardId, ShardIteratorType: type };
    if (sequenceNumber) input.SequenceNumber = sequenceNumber;
    return (await patiently(new GetShardIteratorCommand(input))).ShardIterator;
  }

  async function readShard(shardId, it, reader) {
    let last = 0;
    let failures = 0;
    while (!stopping && it) {
      const wait = last + interval - performance.now();
      if (wait > 0) await sleep(wait);
      if (stopping) break;
      last = performance.now();
      const calledAt = Date.now();
      let out;
      try {
        stats.getRecords++;
        out = await streams.send(new GetRecordsCommand({ ShardIterator: it, Limit: 1000 }));
      } catch (e) {
        if (e.name === 'ExpiredIteratorException') {
          stats.expired++;
          const at = reader.lastSequence ?? reader.resumeAfter;
          it = at ? await iterator(shardId, 'AFTER_SEQUENCE_NUMBER', at) : await iterator(shardId, 'TRIM_HORIZON');
          continue;
        }
        if (e.name === 'LimitExceededException') {
          stats.throttled++;
          await sleep(1000);
          continue;
        }
        if (++failures <= 5 && (e.$retryable || e.$fault === 'server' || !e.$metadata?.httpStatusCode)) {
          await sleep(1000);
          continue;
        }
        throw e;
      }
      failures = 0;
      const readAt = performance.now();
      for (const record of out.Records ?? []) {
        stats.read++;
        reader.lastSequence = record.dynamodb.SequenceNumber;
        const key = names.name(record.dynamodb.Keys);
        if (dropped.has(key)) {
          stats.dropped++;
          continue;
        }
        queue.push({ key, record, readAt, dueAt: readAt + delayMs });
        stats.pending++;
      }
      if ((out.Records ?? []).length === 0) reader.lastEmptyAt = calledAt;
      it = out.NextShardIterator;
    }
    if (!it) reader.done = true;
  }

  // The last record a shard holds now (null: none), read at the reader's pace.
  async function lastRecord(shardId) {
    let last = null;
    let it = await iterator(shardId, 'TRIM_HORIZON');
    while (it) {
      stats.getRecords++;
      const out = await streams.send(new GetRecordsCommand({ ShardIterator: it, Limit: 1000 }));
      const records = out.Records ?? [];
      if (records.length) last = records[records.length - 1].dynamodb.SequenceNumber;
      if (records.length < 1000) break;
      it = out.NextShardIterator;
      await sleep(interval);
    }
    return last;
  }

  // A shard read from LATEST also learns where LATEST was, so that an iterator that expires
  // before the first record is renewed without losing the records written meanwhile.
  async function follow(shard, type) {
    const reader = { done: false, lastEmptyAt: 0, lastSequence: null, resumeAfter: null, parent: shard.ParentShardId };
    readers.set(shard.ShardId, reader);
    stats.shards++;
    if (type === 'LATEST') {
      reader.resumeAfter = await lastRecord(shard.ShardId);
      await sleep(interval);
    }
    const it = await iterator(shard.ShardId, type);
    return { it, reader, shardId: shard.ShardId };
  }

  const running = [];
  const run = (promise) => running.push(promise.catch((e) => errors.push(e)));

  // Children appear when a shard closes: look for them while anything is open or new.
  async function watchShards() {
    while (!stopping) {
      await sleep(500);
      if (stopping) break;
      let shards;
      try {
        shards = await describeAll();
      } catch (e) {
        if (e.name === 'LimitExceededException') continue;
        throw e;
      }
      const at = Date.now();
      let waiting = 0;
      for (const shard of shards) {
        if (readers.has(shard.ShardId)) continue;
        const parent = shard.ParentShardId && readers.get(shard.ParentShardId);
        if (parent && !parent.done) {
          waiting++;
          continue;
        }
        const { it, reader, shardId } = await follow(shard, 'TRIM_HORIZON');
        run(readShard(shardId, it, reader));
      }
      described = { at, waiting };
    }
  }

  const ready = (async () => {
    const shards = await describeAll();
    const open = shards.filter((s) => !s.SequenceNumberRange?.EndingSequenceNumber);
    const first = start === 'TRIM_HORIZON' ? shards.filter((s) => !s.ParentShardId || !shards.some((p) => p.ShardId === s.ParentShardId)) : open;
    const followed = await Promise.all(first.map((s) => follow(s, start)));
    // The rest of a TRIM_HORIZON read (children of the shards above) is found by watchShards.
    for (const s of shards) if (!readers.has(s.ShardId) && start === 'LATEST') readers.set(s.ShardId, { done: true });
    for (const { it, reader, shardId } of followed) run(readShard(shardId, it, reader));
    run(watchShards());
  })();
  run(ready);

  async function apply(entry) {
    const wait = entry.dueAt - performance.now();
    if (wait > 0) await sleep(wait);
    while (entry.dueAt > performance.now()) await sleep(1);
    const { record } = entry;
    const delay = performance.now() - entry.readAt;
    if (record.eventName === 'REMOVE') {
      await to.client.send(new DeleteItemCommand({ TableName: to.table, Key: record.dynamodb.Keys }));
    } else {
      await to.client.send(new PutItemCommand({ TableName: to.table, Item: record.dynamodb.NewImage }));
    }
    stats.minDelayMs = Math.min(stats.minDelayMs, delay);
    stats.applied++;
    stats.pending--;
    applied.push({ key: entry.key, eventName: record.eventName, sequenceNumber: record.dynamodb.SequenceNumber });
  }

  // Takes records in the order read once their time has come; a key's applies run one after
  // another, different keys side by side.
  const applier = (async () => {
    while (!stopping || queue.length) {
      if (queue.length === 0 || applying >= maxInFlight) {
        await sleep(queue.length ? 1 : 5);
        continue;
      }
      const wait = queue[0].dueAt - performance.now();
      if (wait > 0) {
        await sleep(Math.min(wait, 20));
        continue;
      }
      const entry = queue.shift();
      applying++;
      const previous = chains.get(entry.key) ?? Promise.resolve();
      const next = previous
        .then(() => apply(entry))
        .catch((e) => errors.push(e))
        .finally(() => {
          applying--;
          if (chains.get(entry.key) === next) chains.delete(entry.key);
        });
      chains.set(entry.key, next);
    }
  })();

  return {
    ready,
    stats,
    applied,
    errors,
    async drain({ timeoutMs = 30000 } = {}) {
      await ready;
      // A record shows in the emulator's stream some 15 ms after its write.
      const since = Date.now() + 50;
      const deadline = since + timeoutMs;
      for (;;) {
        if (errors.length) throw errors[0];
        const live = [...readers.values()].filter((r) => !r.done);
        const quiet = live.every((r) => r.lastEmptyAt > since) && described.at > since && described.waiting === 0;
        if (quiet && queue.length === 0 && applying === 0 && stats.pending === 0) return;
        if (Date.now() > deadline) {
          throw new Error(`replicator not drained after ${timeoutMs} ms: ${JSON.stringify({ ...stats, queued: queue.length, applying })}`);
        }
        await sleep(20);
      }
    },
    async stop() {
      stopping = true;
      await Promise.all(running);
      await applier;
      await Promise.all([...chains.values()]);
      if (errors.length) throw errors[0];
    },
  };
}

// A replicator that loses every record of `keys` (read, never applied): startReplicator with
// `drop`.
export function startLossyReplicator(from, to, keys, options = {}) {
  return startReplicator(from, to, { ...options, drop: keys });
}

// Plants differences in the target on keys the writer never touches, before the check starts
// (so that a followed target stream shows them before the check, not during it).
//   plants: [{ key, kind: 'changed' | 'missing' | 'extra', attributes? }]; 'changed' rewrites the
//   target's item with an attribute of its own (and `attributes` laid over it: a TTL in the
//   past, say), 'missing' deletes it, 'extra' adds an item the source lacks. A key of `avoid`, or
//   one the writer was given or wrote, is refused. Returns the plants with the target item left
//   there (null for 'missing').
export async function plantDivergences(pair, plants, { writer, avoid = [] } = {}) {
  const names = pair.target.keyNames;
  const refused = new Set([...avoid, ...(writer?.mayTouch ?? []), ...(writer?.touched ?? [])]);
  const out = [];
  for (const { key, kind, attributes = {} } of plants) {
    if (refused.has(key)) throw new Error(`the writer touches ${key}: plant on a quiet key`);
    const Key = names.attributes(key);
    let item = null;
    if (kind === 'missing') {
      await pair.target.client.send(new DeleteItemCommand({ TableName: pair.target.table, Key }));
    } else if (kind === 'changed' || kind === 'extra') {
      item = { ...Key, planted: { S: kind }, v: { N: '-1' }, ...attributes };
      await pair.target.client.send(new PutItemCommand({ TableName: pair.target.table, Item: item }));
    } else {
      throw new Error(`unknown plant kind ${kind}`);
    }
    out.push({ key, kind, item });
  }
  return out;
}

// The Streams front (tests/fault/streams-server.mjs) in front of `upstream`.
//   front.rollover(side?), front.disable(side?): the stream of that side of a pair (without
//     one, the only stream the front has seen); answer { closed, child, endingSequenceNumber }
//   front.addFaults([{ fault: 'expire' | 'throttle' | 'trimmed', op?, shardId?, times?,
//     olderThanMs? }]), front.ttl(table, attribute, { status?, side? }) (without a side, the
//     table of that name on every account), front.counters(), front.reset(), front.stop()
const streamOfSide = (side) => (side ? { streamArn: side.streamArn, accessKeyId: side.accessKeyId } : {});

const STREAMS_SERVER = fileURLToPath(new URL('../../fault/streams-server.mjs', import.meta.url));

export async function startStreamsFront(upstream = DDB_ENDPOINT) {
  const { url, control, stop } = await startLoopbackServer(STREAMS_SERVER, upstream, { name: 'streams front', prefix: '__streams' });
  return {
    url,
    rollover: (side) => control('POST', 'rollover', streamOfSide(side)),
    disable: (side) => control('POST', 'disable', streamOfSide(side)),
    addFaults: (faults) => control('POST', 'faults', faults),
    ttl: (table, attribute, { status, side } = {}) =>
      control('POST', 'ttl', { table, attribute, status, accessKeyId: side?.accessKeyId }),
    counters: () => control('GET', 'counters'),
    reset: () => control('POST', 'reset', {}),
    stop,
  };
}
