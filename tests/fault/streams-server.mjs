// A loopback front for DynamoDB Local that plays the parts of the Streams API the emulator cannot:
// shards that close and hand over to a child, iterators that expire, per-shard throttling,
// trimmed data, a stream disabled mid-read, and a table's time to live reported without the
// emulator enabling it (it would delete expired items within half a second).
//
//   node tests/fault/streams-server.mjs --upstream http://127.0.0.1:PORT
//
// Listens on 127.0.0.1 on a free port and prints "PORT <n>" as its first line on stdout. Every
// request outside /__streams/* is a DynamoDB or Streams call; with nothing commanded each one
// passes to the upstream unchanged, except that the Streams answers are kept track of (which
// shard an iterator reads, when it was handed out).
//
// Control API, on the same port (bodies and answers are JSON):
//   POST /__streams/rollover  {"streamArn"?, "accessKeyId"?}: the stream (the one the front has
//                             seen that fits both; the emulator reuses ARNs across accounts)'s open shard is reported closed, its
//                             EndingSequenceNumber the last record the upstream holds now, and a
//                             child shard (ParentShardId the closed one) is listed; the child's
//                             records are the upstream's later ones. An iterator of the closed
//                             shard reads up to its end, then gets no NextShardIterator. Answers
//                             {"closed": id, "child": id, "endingSequenceNumber": n}
//   POST /__streams/disable   {"streamArn"?, "accessKeyId"?}: the stream is reported DISABLED (DescribeStream,
//                             and DescribeTable's StreamSpecification {"StreamEnabled": false});
//                             its open shard is closed as by a rollover, with no child
//   POST /__streams/faults    a JSON list of faults, appended after the existing ones:
//                             {"fault": "expire" | "throttle" | "trimmed", "op"?, "shardId"?,
//                              "times"?, "olderThanMs"?}
//                               op        the Streams operation it answers (default
//                                         GetRecords; "*" any of the three)
//                               shardId   only calls that read this shard
//                               times     how many calls it answers before it is spent; absent:
//                                         for ever
//                               olderThanMs  for "expire": only iterators handed out more than
//                                         this long ago (without it, any iterator)
//                             "expire" answers ExpiredIteratorException, "throttle"
//                             LimitExceededException, "trimmed" TrimmedDataAccessException
//   POST /__streams/ttl       {"table", "attribute", "status"?, "accessKeyId"?}:
//                             DescribeTimeToLive of that table (under that account, or any)
//                             answers {"TimeToLiveStatus": status (default "ENABLED"),
//                             "AttributeName": attribute} without asking the upstream
//   GET  /__streams/counters  {"ops": {op: calls}, "shards": {shardId: {op: calls}},
//                             "peakPerSecond": {shardId: the most GetRecords calls on that
//                             shard within any one second}, "log": [{"t": ms since start,
//                             "op", "shardId", "answer": "pass" or the fault's error name}]}
//                             counting every call served since the last reset (log: Streams
//                             calls only)
//   POST /__streams/reset     drops the faults, the TTL answers and the counters; shards,
//                             rollovers and a disabled stream stay as they are
import http from 'node:http';
import zlib from 'node:zlib';
import { randomBytes } from 'node:crypto';
import { performance } from 'node:perf_hooks';

const args = process.argv.slice(2);
let upstream = null;
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--upstream') upstream = new URL(args[++i]);
}
if (!upstream) {
  process.stderr.write('streams-server: --upstream URL is required\n');
  process.exit(2);
}

const ERROR_NAMESPACE = 'com.amazonaws.dynamodb.v20120810#';

// Per account and stream ARN (the emulator gives every account the same account number, so two
// accounts' tables of one name can have streams of one ARN): { arn, accessKeyId, table, headers (the latest client request's, reused for the front's own
// upstream reads), upstreamShardId, shards: [{ id, parent, start, end }] (start and end BigInt,
// end null while open), disabled }.
const streams = new Map();
// Every iterator handed out: its text -> { stream (its key in `streams`), shardId, upstream (the emulator's iterator),
// handedOutAt }. The real shard's iterators keep the emulator's text; a child shard's are our own.
const iterators = new Map();
let iteratorCount = 0;
let faults = [];
const ttl = new Map();
let counters;

function resetCounters() {
  counters = { ops: {}, shards: {}, times: {}, log: [] };
}
resetCounters();

function crc32(buffer) {
  if (typeof zlib.crc32 === 'function') return zlib.crc32(buffer);
  let crc = 0xffffffff;
  for (const byte of buffer) {
    crc ^= byte;
    for (let k = 0; k < 8; k++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return (crc ^ 0xffffffff) >>> 0;
}

const seqText = (n) => n.toString().padStart(21, '0');
const newShardId = () =>
  `shardId-${String(Date.now()).padStart(20, '0')}-${randomBytes(4).toString('hex')}`;

function readBody(stream) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    stream.on('data', (c) => chunks.push(c));
    stream.on('end', () => resolve(Buffer.concat(chunks)));
    stream.on('error', reject);
  });
}

function forwardRaw(method, url, headers, body) {
  return new Promise((resolve, reject) => {
    const out = { ...headers };
    delete out.connection;
    out['content-length'] = String(body.length);
    const req = http.request(
      { host: upstream.hostname, port: upstream.port, path: url, method, headers: out },
      (res) => readBody(res).then((b) => resolve({ status: res.statusCode, headers: res.headers, body: b }), reject),
    );
    req.on('error', reject);
    req.end(body);
  });
}

// One upstream call of the front's own, under the headers of a client's request (the emulator
// reads the account from the access key and does not check the signature).
async function upstreamCall(headers, op, input) {
  const answer = await upstreamAnswer(headers, op, input);
  if (answer.status !== 200) throw new Error(`upstream ${op}: ${answer.status} ${answer.body}`);
  return JSON.parse(answer.body.toString('utf8') || '{}');
}

function upstreamAnswer(headers, op, input) {
  const target = `DynamoDBStreams_20120810.${op}`;
  return forwardRaw('POST', '/', { ...headers, 'x-amz-target': target }, Buffer.from(JSON.stringify(input)));
}

// An upstream answer that is not a success goes back to the client as it came.
class UpstreamRefused {
  constructor(answer) {
    this.answer = answer;
  }
}

async function upstreamOrRefusal(headers, op, input) {
  const answer = await upstreamAnswer(headers, op, input);
  if (answer.status !== 200) throw new UpstreamRefused(answer);
  return JSON.parse(answer.body.toString('utf8') || '{}');
}

function send(res, status, headers, body) {
  const buffer = Buffer.isBuffer(body) ? body : Buffer.from(body ?? '');
  const out = {};
  for (const [name, value] of Object.entries(headers)) {
    const lower = name.toLowerCase();
    if (['content-length', 'transfer-encoding', 'connection', 'x-amz-crc32'].includes(lower)) continue;
    out[name] = value;
  }
  out['content-length'] = String(buffer.length);
  out['x-amz-crc32'] = String(crc32(buffer));
  res.writeHead(status, out);
  res.end(buffer);
}

function sendJson(res, status, value, headers = {}) {
  send(res, status, { 'content-type': 'application/x-amz-json-1.0', ...headers }, JSON.stringify(value));
}

function sendError(res, type, message) {
  sendJson(res, 400, { __type: ERROR_NAMESPACE + type, message }, { 'x-amzn-RequestId': `streams-fault-${randomBytes(4).toString('hex')}` });
}

// The access key id a request is signed with.
function accessKeyOf(headers) {
  return /Credential=([^/,\s]+)\//.exec(String(headers.authorization ?? ''))?.[1] ?? '';
}

const streamKey = (accessKeyId, arn) => `${accessKeyId} ${arn}`;

function streamOf(arn, headers) {
  const accessKeyId = accessKeyOf(headers);
  let s = streams.get(streamKey(accessKeyId, arn));
  if (!s) {
    s = { arn, accessKeyId, table: null, headers, upstreamShardId: null, shards: null, disabled: false };
    streams.set(streamKey(accessKeyId, arn), s);
  }
  s.headers = headers;
  return s;
}

// Learns the stream's one real shard from the emulator, once.
async function ensureShards(s) {
  if (s.shards) return;
  const d = (await upstreamCall(s.headers, 'DescribeStream', { StreamArn: s.arn })).StreamDescription;
  s.table = d.TableName;
  const shard = d.Shards[0];
  s.upstreamShardId = shard.ShardId;
  s.shards = [{ id: shard.ShardId, parent: null, start: BigInt(shard.SequenceNumberRange.StartingSequenceNumber), end: null }];
}

const shardOf = (s, id) => s.shards?.find((x) => x.id === id);

// The sequence number of the last record the emulator holds on the stream now (or the open
// shard's start less one when it has none).
async function lastSequenceNumber(s, open) {
  let last = open.start - 1n;
  const from = open.start > s.shards[0].start
    ? { ShardIteratorType: 'AFTER_SEQUENCE_NUMBER', SequenceNumber: seqText(open.start - 1n) }
    : { ShardIteratorType: 'TRIM_HORIZON' };
  let it = (await upstreamCall(s.headers, 'GetShardIterator', { StreamArn: s.arn, ShardId: s.upstreamShardId, ...from })).ShardIterator;
  for (let page = 0; it && page < 10000; page++) {
    const out = await upstreamCall(s.headers, 'GetRecords', { ShardIterator: it, Limit: 1000 });
    for (const r of out.Records ?? []) {
      const n = BigInt(r.dynamodb.SequenceNumber);
      if (n > last) last = n;
    }
    if ((out.Records ?? []).length < 1000) break;
    it = out.NextShardIterator;
  }
  return last;
}

async function closeOpenShard(s, withChild) {
  await ensureShards(s);
  const open = s.shards.find((x) => x.end === null);
  if (!open) return { closed: null, child: null, endingSequenceNumber: null };
  const last = await lastSequenceNumber(s, open);
  // A read of the shard may have served later records while the front looked for its end: they
  // stay the parent's, or a reader would get them twice.
  open.end = open.maxServed !== undefined && open.maxServed > last ? open.maxServed : last;
  let child = null;
  if (withChild) {
    child = { id: newShardId(), parent: open.id, start: open.end + 1n, end: null };
    s.shards.push(child);
  }
  return { closed: open.id, child: child?.id ?? null, endingSequenceNumber: seqText(open.end) };
}

// The one stream the front has seen that fits a command's streamArn and accessKeyId (either may
// be left out).
function pickStream(body) {
  const fits = [...streams.values()].filter(
    (s) => (!body.streamArn || s.arn === body.streamArn) && (!body.accessKeyId || s.accessKeyId === body.accessKeyId),
  );
  return fits.length === 1 ? fits[0] : undefined;
}

function shardJson(x) {
  const range = { StartingSequenceNumber: seqText(x.start) };
  if (x.end !== null) range.EndingSequenceNumber = seqText(x.end);
  return { ShardId: x.id, ...(x.parent ? { ParentShardId: x.parent } : {}), SequenceNumberRange: range };
}

function handOut(text, entry) {
  iterators.set(text, { ...entry, handedOutAt: performance.now() });
  return text;
}

function count(op, shardId) {
  counters.ops[op] = (counters.ops[op] ?? 0) + 1;
  if (!shardId) return;
  const perShard = (counters.shards[shardId] ??= {});
  perShard[op] = (perShard[op] ?? 0) + 1;
  if (op === 'GetRecords') (counters.times[shardId] ??= []).push(performance.now());
}

function peakPerSecond(times) {
  let peak = 0;
  for (let i = 0, j = 0; j < times.length; j++) {
    while (times[j] - times[i] >= 1000) i++;
    peak = Math.max(peak, j - i + 1);
  }
  return peak;
}

// The first fault that answers this call, spent by one.
function faultFor(op, shardId, iterator) {
  const now = performance.now();
  const fault = faults.find(
    (f) =>
      (f.times === undefined || f.times === null || f.times > 0) &&
      ((f.op ?? 'GetRecords') === '*' || (f.op ?? 'GetRecords') === op) &&
      (f.shardId === undefined || f.shardId === shardId) &&
      (f.fault !== 'expire' || f.olderThanMs === undefined || (iterator && now - iterator.handedOutAt > f.olderThanMs)),
  );
  if (fault && typeof fault.times === 'number') fault.times -= 1;
  return fault;
}

const FAULT_ERRORS = {
  expire: ['ExpiredIteratorException', 'Iterator expired. The iterator was created too long ago.'],
  throttle: ['LimitExceededException', 'Rate exceeded for shard.'],
  trimmed: ['TrimmedDataAccessException', 'The operation attempted to read past the oldest stream record in a shard.'],
};

async function describeStream(req, res, input) {
  const s = streamOf(input.StreamArn, req.headers);
  const answer = await forwardRaw('POST', req.url, req.headers, Buffer.from(JSON.stringify({ StreamArn: input.StreamArn })));
  if (answer.status !== 200) return answer;
  const parsed = JSON.parse(answer.body.toString('utf8'));
  const d = parsed.StreamDescription;
  s.table = d.TableName;
  if (!s.shards) {
    s.upstreamShardId = d.Shards[0].ShardId;
    s.shards = [{ id: d.Shards[0].ShardId, parent: null, start: BigInt(d.Shards[0].SequenceNumberRange.StartingSequenceNumber), end: null }];
  }
  let list = s.shards;
  if (input.ExclusiveStartShardId) {
    const at = list.findIndex((x) => x.id === input.ExclusiveStartShardId);
    list = at < 0 ? [] : list.slice(at + 1);
  }
  const limit = input.Limit ?? 100;
  d.Shards = list.slice(0, limit).map(shardJson);
  if (list.length > limit) d.LastEvaluatedShardId = d.Shards[d.Shards.length - 1].ShardId;
  else delete d.LastEvaluatedShardId;
  if (s.disabled) d.StreamStatus = 'DISABLED';
  return { status: 200, headers: answer.headers, body: Buffer.from(JSON.stringify(parsed)) };
}

async function getShardIterator(req, input) {
  const s = streamOf(input.StreamArn, req.headers);
  await ensureShards(s);
  const shard = shardOf(s, input.ShardId);
  if (!shard) {
    return { error: ['ResourceNotFoundException', `Requested resource not found: Shard: ${input.ShardId} in Stream: ${input.StreamArn}`] };
  }
  let from;
  switch (input.ShardIteratorType) {
    case 'TRIM_HORIZON':
      from = shard.parent ? { ShardIteratorType: 'AFTER_SEQUENCE_NUMBER', SequenceNumber: seqText(shard.start - 1n) } : { ShardIteratorType: 'TRIM_HORIZON' };
      break;
    case 'LATEST':
      from = shard.end !== null ? { ShardIteratorType: 'AFTER_SEQUENCE_NUMBER', SequenceNumber: seqText(shard.end) } : { ShardIteratorType: 'LATEST' };
      break;
    default:
      from = { ShardIteratorType: input.ShardIteratorType, SequenceNumber: input.SequenceNumber };
  }
  const out = await upstreamOrRefusal(req.headers, 'GetShardIterator', { StreamArn: s.arn, ShardId: s.upstreamShardId, ...from });
  const entry = { stream: streamKey(s.accessKeyId, s.arn), shardId: shard.id, upstream: out.ShardIterator };
  const text = shard.parent ? `${s.arn}|fault|${++iteratorCount}` : out.ShardIterator;
  return { answer: { ShardIterator: handOut(text, entry) } };
}

async function getRecords(req, input, entry) {
  const s = streams.get(entry.stream);
  const shard = shardOf(s, entry.shardId);
  const ask = { ShardIterator: entry.upstream, ...(input.Limit !== undefined ? { Limit: input.Limit } : {}) };
  const out = await upstreamOrRefusal(req.headers, 'GetRecords', ask);
  const records = out.Records ?? [];
  const kept = records.filter((r) => {
    const n = BigInt(r.dynamodb.SequenceNumber);
    return n >= shard.start && (shard.end === null || n <= shard.end);
  });
  // A closed shard is read to its end once a page reaches past it or comes back empty.
  const exhausted =
    shard.end !== null &&
    (kept.length < records.length ||
      records.length === 0 ||
      BigInt(records[records.length - 1].dynamodb.SequenceNumber) >= shard.end);
  for (const r of kept) {
    const n = BigInt(r.dynamodb.SequenceNumber);
    if (shard.maxServed === undefined || n > shard.maxServed) shard.maxServed = n;
  }
  const answer = { Records: kept };
  if (!exhausted && out.NextShardIterator) {
    const next = { stream: entry.stream, shardId: shard.id, upstream: out.NextShardIterator };
    answer.NextShardIterator = handOut(shard.parent ? `${s.arn}|fault|${++iteratorCount}` : out.NextShardIterator, next);
  }
  return answer;
}

async function handleStreams(req, res, op, body) {
  try {
    await answerStreams(req, res, op, body);
  } catch (e) {
    if (!(e instanceof UpstreamRefused)) throw e;
    send(res, e.answer.status, e.answer.headers, e.answer.body);
  }
}

async function answerStreams(req, res, op, body) {
  const input = JSON.parse(body.toString('utf8') || '{}');
  let shardId;
  let iterator;
  if (op === 'GetShardIterator') shardId = input.ShardId;
  if (op === 'GetRecords') {
    iterator = iterators.get(input.ShardIterator);
    shardId = iterator?.shardId;
  }
  count(op, shardId);
  const fault = op === 'ListStreams' ? undefined : faultFor(op, shardId, iterator);
  const logEntry = { t: performance.now(), op, shardId: shardId ?? null, answer: 'pass' };
  counters.log.push(logEntry);
  if (fault) {
    const [type, message] = FAULT_ERRORS[fault.fault];
    logEntry.answer = type;
    sendError(res, type, message);
    return;
  }
  if (op === 'DescribeStream') {
    const answer = await describeStream(req, res, input);
    send(res, answer.status, answer.headers, answer.body);
    return;
  }
  if (op === 'GetShardIterator') {
    const out = await getShardIterator(req, input);
    if (out.error) sendError(res, ...out.error);
    else sendJson(res, 200, out.answer);
    return;
  }
  if (op === 'GetRecords' && iterator) {
    sendJson(res, 200, await getRecords(req, input, iterator));
    return;
  }
  // ListStreams, and iterators the front never handed out, are the emulator's business.
  const answer = await forwardRaw(req.method, req.url, req.headers, body);
  send(res, answer.status, answer.headers, answer.body);
}

async function handleDynamo(req, res, op, body) {
  const input = JSON.parse(body.toString('utf8') || '{}');
  const t = op === 'DescribeTimeToLive' && (ttl.get(`${accessKeyOf(req.headers)} ${input.TableName}`) ?? ttl.get(` ${input.TableName}`));
  if (t) {
    sendJson(res, 200, { TimeToLiveDescription: { TimeToLiveStatus: t.status ?? 'ENABLED', AttributeName: t.attribute } });
    return;
  }
  const answer = await forwardRaw(req.method, req.url, req.headers, body);
  if (op === 'DescribeTable' && answer.status === 200) {
    const parsed = JSON.parse(answer.body.toString('utf8'));
    const arn = parsed.Table?.LatestStreamArn;
    if (arn && streamOf(arn, req.headers).disabled) {
      parsed.Table.StreamSpecification = { StreamEnabled: false };
      send(res, 200, answer.headers, Buffer.from(JSON.stringify(parsed)));
      return;
    }
  }
  send(res, answer.status, answer.headers, answer.body);
}

async function handleControl(req, res) {
  const text = (await readBody(req)).toString('utf8');
  const json = (status, value) => send(res, status, { 'content-type': 'application/json' }, JSON.stringify(value));
  let body;
  try {
    body = text ? JSON.parse(text) : {};
  } catch (e) {
    json(400, { error: `bad JSON: ${e.message}` });
    return;
  }
  const path = req.url.slice('/__streams/'.length);
  if (req.method === 'POST' && (path === 'rollover' || path === 'disable')) {
    const s = pickStream(body);
    if (!s) {
      json(404, { error: 'no one stream fits (name streamArn and accessKeyId when the front has seen more than one)' });
      return;
    }
    if (path === 'disable') s.disabled = true;
    json(200, await closeOpenShard(s, path === 'rollover'));
  } else if (req.method === 'POST' && path === 'faults') {
    const list = Array.isArray(body) ? body : [body];
    const unknown = list.find((f) => !FAULT_ERRORS[f.fault]);
    if (unknown) {
      json(400, { error: `unknown fault ${JSON.stringify(unknown.fault)}` });
      return;
    }
    faults.push(...list.map((f) => ({ ...f })));
    json(200, { faults: faults.length });
  } else if (req.method === 'POST' && path === 'ttl') {
    ttl.set(`${body.accessKeyId ?? ''} ${body.table}`, { attribute: body.attribute, status: body.status });
    json(200, { ok: true });
  } else if (req.method === 'GET' && path === 'counters') {
    const peak = Object.fromEntries(Object.entries(counters.times).map(([id, times]) => [id, peakPerSecond(times)]));
    json(200, { ops: counters.ops, shards: counters.shards, peakPerSecond: peak, log: counters.log });
  } else if (req.method === 'POST' && path === 'reset') {
    faults = [];
    ttl.clear();
    resetCounters();
    json(200, { ok: true });
  } else {
    json(404, { error: 'unknown control path' });
  }
}

const server = http.createServer((req, res) => {
  const fail = (e) => {
    if (!res.headersSent) send(res, 500, { 'content-type': 'text/plain' }, String(e?.stack ?? e));
    else res.socket?.destroy();
  };
  if (req.url.startsWith('/__streams/')) {
    handleControl(req, res).catch(fail);
    return;
  }
  readBody(req)
    .then((body) => {
      const target = String(req.headers['x-amz-target'] ?? '');
      const op = target.includes('.') ? target.slice(target.indexOf('.') + 1) : target;
      if (target.startsWith('DynamoDBStreams_')) return handleStreams(req, res, op, body);
      count(op);
      return handleDynamo(req, res, op, body);
    })
    .catch(fail);
});
server.keepAliveTimeout = 120_000;
server.listen(0, '127.0.0.1', () => process.stdout.write(`PORT ${server.address().port}\n`));
const stop = () => {
  server.close();
  process.exit(0);
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
