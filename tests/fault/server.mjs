// A fault-injecting DynamoDB endpoint for tests.
//
//   node tests/fault/server.mjs [--upstream http://127.0.0.1:PORT] [--tls] [--stall]
//
// Listens on 127.0.0.1 on a free port and prints "PORT <n>" as its first line on stdout.
// --tls    serves HTTPS with a fresh self-signed certificate for the name "fault.invalid" (made
//          with the openssl command), so only a client that skips verification gets through.
// --stall  accepts TCP connections and never reads or writes anything (for TLS handshake and
//          connection time limits); the control API is then unavailable. Requests
// to any path other than /__fault/* are DynamoDB calls: the first matching rule acts on them; with
// no matching rule they pass to the upstream (or get a 500 when there is none).
//
// Control API, on the same port:
//   POST /__fault/rules   body: a JSON list of rules, appended after the existing ones; answers
//                         {"rules": <count>}
//   GET  /__fault/log     answers the JSON list of every DynamoDB request received since the
//                         last reset: {"t": ms since the server started (fractional), "op":
//                         "Scan", "body": "<request body>", "action": "<what was done>",
//                         "inFlight": DynamoDB requests open at that moment, this one included,
//                         "headers": the request headers, names in lower case}
//   POST /__fault/reset   drops every rule and the log, and cuts every hanging request
//
// A rule: {"op": "GetItem", "bodyContains": "text", "times": 2, "action": "respond", ...}
//   op            the operation, the part of X-Amz-Target after "."; "*" or absent matches any
//   bodyContains  optional: the request body must contain this text
//   times         how often the rule fires before it is spent; absent or null: for ever
//   forMs         optional: the rule fires only during this many milliseconds after the first
//                 request it applies to (a throttling window, say), then never again
//   every         optional: of the requests that match everything else, the rule fires on every
//                 this-many-th one (2: the 2nd, 4th, ...); the others go on to the next rules
//   delayMs       optional, for "respond" and "pass": wait this long before answering
//   action        "respond": answer with "status" (default 400), "headers" (an object, e.g.
//                             {"Retry-After": "1"}) and "body" (a string, or JSON to serialise;
//                             default empty)
//                 "bad-crc":  pass to the upstream and return its answer with a wrong
//                             X-Amz-Crc32 (without an upstream: "status" and "body" as above)
//                 "reset":    destroy the connection without answering
//                 "truncate": send "status" (default 200), "headers" and the first half of
//                             "body" under a Content-Length of the whole, then destroy the
//                             connection
//                 "hang":     never answer (the client's time limit must end the request)
//                 "die":      cut this connection and end the server process, as an endpoint
//                             that is killed: later connections are refused
//                 "throttle": answer 400 ProvisionedThroughputExceededException, as a table
//                             read above its capacity does
//                 "pass":     proxy to the upstream unchanged
//                 "partial":  for BatchGetItem: pass to the upstream and keep only the first
//                             "items" (default 1) of each table's answered items, the keys of the
//                             others moved to UnprocessedKeys, as a service that caps the size of
//                             its answers does
//                 "scan-reverse-items": for Scan: pass to the upstream and return the page's
//                             items in reverse order
//                 "scan-shift-segment": for a parallel Scan: ask the upstream for the next
//                             segment instead (Segment + 1, the last one's after it is 0), so
//                             that the items come back from another segment than asked for
//                 "merge":    pass to the upstream and merge "merge" (a JSON object) into its JSON
//                             answer: objects member by member, anything else replaced, a
//                             member given as null removed; the X-Amz-Crc32 header is made to
//                             fit the new body
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { performance } from 'node:perf_hooks';

const args = process.argv.slice(2);
let upstream = null;
let tls = false;
let stall = false;
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--upstream') upstream = new URL(args[++i]);
  else if (args[i] === '--tls') tls = true;
  else if (args[i] === '--stall') stall = true;
}

function selfSignedCertificate() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'fault-tls-'));
  const key = path.join(dir, 'key.pem');
  const cert = path.join(dir, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
    '-days', '1', '-subj', '/CN=fault.invalid'], { stdio: 'ignore' });
  const pair = { key: fs.readFileSync(key), cert: fs.readFileSync(cert) };
  fs.rmSync(dir, { recursive: true, force: true });
  return pair;
}

let rules = [];
let log = [];
const hanging = new Set();
let inFlight = 0;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function crc32(buffer) {
  if (typeof zlib.crc32 === 'function') return zlib.crc32(buffer);
  let crc = 0xffffffff;
  for (const byte of buffer) {
    crc ^= byte;
    for (let k = 0; k < 8; k++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return (crc ^ 0xffffffff) >>> 0;
}

// `patch` laid over `base`: objects member by member, a null member removed, anything else
// replaced.
function mergeJson(base, patch) {
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  if (!isObject(base) || !isObject(patch)) return patch;
  const out = { ...base };
  for (const [name, value] of Object.entries(patch)) {
    if (value === null) delete out[name];
    else out[name] = mergeJson(out[name], value);
  }
  return out;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

function forward(req, body) {
  return new Promise((resolve, reject) => {
    const headers = { ...req.headers };
    delete headers.connection;
    const out = http.request(
      {
        host: upstream.hostname,
        port: upstream.port,
        path: req.url,
        method: req.method,
        headers,
      },
      (res) => {
        readBody(res).then((b) => resolve({ status: res.statusCode, headers: res.headers, body: b }), reject);
      },
    );
    out.on('error', reject);
    out.end(body);
  });
}

function send(res, status, headers, body) {
  const buffer = Buffer.isBuffer(body) ? body : Buffer.from(body ?? '');
  const out = { ...headers };
  for (const name of Object.keys(out)) {
    const lower = name.toLowerCase();
    if (lower === 'content-length' || lower === 'transfer-encoding' || lower === 'connection') delete out[name];
  }
  out['content-length'] = String(buffer.length);
  res.writeHead(status, out);
  res.end(buffer);
}

function ruleBody(rule) {
  if (rule.body === undefined || rule.body === null) return '';
  return typeof rule.body === 'string' ? rule.body : JSON.stringify(rule.body);
}

async function passThrough(req, res, body) {
  if (!upstream) {
    send(res, 500, { 'content-type': 'application/x-amz-json-1.0' }, '{"__type":"FaultServer#NoUpstream","message":"no upstream"}');
    return;
  }
  try {
    const answer = await forward(req, body);
    send(res, answer.status, answer.headers, answer.body);
  } catch (e) {
    res.socket?.destroy();
  }
}

// Passes the request to the upstream and answers with its JSON answer as `change` makes it over
// (it changes the parsed answer in place), the X-Amz-Crc32 header made to fit the new body.
async function rewritten(req, res, body, change) {
  let answer;
  try {
    answer = await forward(req, body);
  } catch (e) {
    res.socket?.destroy();
    return;
  }
  const parsed = JSON.parse(answer.body.toString('utf8'));
  const out = Buffer.from(JSON.stringify(change(parsed) ?? parsed));
  const headers = { ...answer.headers };
  for (const name of Object.keys(headers)) if (name.toLowerCase() === 'x-amz-crc32') delete headers[name];
  headers['x-amz-crc32'] = String(crc32(out));
  send(res, answer.status, headers, out);
}

async function handleDynamo(req, res) {
  const body = await readBody(req);
  const target = String(req.headers['x-amz-target'] ?? '');
  const op = target.includes('.') ? target.slice(target.indexOf('.') + 1) : target;
  const text = body.toString('utf8');
  const now = performance.now();
  const rule = rules.find(
    (r) =>
      (r.times === undefined || r.times === null || r.times > 0) &&
      (r.op === undefined || r.op === '*' || r.op === op) &&
      (r.bodyContains === undefined || text.includes(r.bodyContains)) &&
      // the window opens at the first request it applies to, however long the client took to
      // get there
      (r.forMs === undefined || r.forMs === null || now - (r.openedAt ??= now) < r.forMs) &&
      // counted only among the requests that got this far, so the share is exact
      (r.every === undefined || r.every === null || (r.seen = (r.seen ?? 0) + 1) % r.every === 0),
  );
  const action = rule ? rule.action : 'pass';
  log.push({ t: performance.now(), op, body: text, action, inFlight, headers: req.headers });
  if (rule && typeof rule.times === 'number') rule.times -= 1;
  if (rule?.delayMs && (action === 'respond' || action === 'pass')) await sleep(rule.delayMs);

  switch (action) {
    case 'respond':
      send(res, rule.status ?? 400, { 'content-type': 'application/x-amz-json-1.0', ...(rule.headers ?? {}) }, ruleBody(rule));
      return;
    case 'bad-crc': {
      let answer;
      if (upstream) {
        try {
          answer = await forward(req, body);
        } catch (e) {
          res.socket?.destroy();
          return;
        }
      } else {
        answer = { status: rule.status ?? 200, headers: { 'content-type': 'application/x-amz-json-1.0' }, body: Buffer.from(ruleBody(rule)) };
      }
      const headers = { ...answer.headers, ...(rule.headers ?? {}) };
      for (const name of Object.keys(headers)) if (name.toLowerCase() === 'x-amz-crc32') delete headers[name];
      headers['x-amz-crc32'] = String((crc32(answer.body) + 1) >>> 0);
      send(res, answer.status, headers, answer.body);
      return;
    }
    case 'merge':
      await rewritten(req, res, body, (parsed) => mergeJson(parsed, rule.merge));
      return;
    case 'scan-reverse-items':
      await rewritten(req, res, body, (parsed) => {
        if (Array.isArray(parsed.Items)) parsed.Items.reverse();
      });
      return;
    case 'scan-shift-segment': {
      const asked = JSON.parse(text);
      if (asked.TotalSegments > 1) asked.Segment = (asked.Segment + 1) % asked.TotalSegments;
      const shifted = Buffer.from(JSON.stringify(asked));
      req.headers['content-length'] = String(shifted.length);
      await passThrough(req, res, shifted);
      return;
    }
    case 'partial':
      await rewritten(req, res, body, (parsed) => {
        const asked = JSON.parse(text).RequestItems ?? {};
        const keep = rule.items ?? 1;
        parsed.UnprocessedKeys = parsed.UnprocessedKeys ?? {};
        for (const [table, items] of Object.entries(parsed.Responses ?? {})) {
          const keyNames = Object.keys(asked[table]?.Keys?.[0] ?? {});
          const dropped = items.splice(keep);
          if (dropped.length === 0) continue;
          const keys = dropped.map((item) => Object.fromEntries(keyNames.map((n) => [n, item[n]])));
          const entry = (parsed.UnprocessedKeys[table] ??= { ...asked[table], Keys: [] });
          entry.Keys.push(...keys);
        }
      });
      return;
    case 'throttle':
      send(
        res,
        400,
        { 'content-type': 'application/x-amz-json-1.0', 'x-amzn-RequestId': 'fault-throttle' },
        JSON.stringify({
          __type: 'com.amazonaws.dynamodb.v20120810#ProvisionedThroughputExceededException',
          message: 'The level of configured provisioned throughput for the table was exceeded.',
        }),
      );
      return;
    case 'reset':
      req.socket.destroy();
      return;
    case 'die':
      // The endpoint goes away for good: every open connection is cut and new ones are refused.
      req.socket.destroy();
      process.exit(0);
    case 'truncate': {
      const whole = Buffer.from(ruleBody(rule));
      res.writeHead(rule.status ?? 200, {
        'content-type': 'application/x-amz-json-1.0',
        ...(rule.headers ?? {}),
        'content-length': String(whole.length),
      });
      res.write(whole.subarray(0, Math.floor(whole.length / 2)), () => {
        setTimeout(() => req.socket.destroy(), 20);
      });
      return;
    }
    case 'hang':
      hanging.add(req.socket);
      req.socket.on('close', () => hanging.delete(req.socket));
      return;
    case 'pass':
    default:
      await passThrough(req, res, body);
  }
}

async function handleControl(req, res) {
  const body = await readBody(req);
  const json = (status, value) => send(res, status, { 'content-type': 'application/json' }, JSON.stringify(value));
  if (req.method === 'POST' && req.url === '/__fault/rules') {
    let list;
    try {
      list = JSON.parse(body.toString('utf8'));
    } catch (e) {
      json(400, { error: `bad rules: ${e.message}` });
      return;
    }
    if (!Array.isArray(list)) list = [list];
    rules.push(...list.map((r) => ({ ...r })));
    json(200, { rules: rules.length });
  } else if (req.method === 'GET' && req.url === '/__fault/log') {
    json(200, log);
  } else if (req.method === 'POST' && req.url === '/__fault/reset') {
    rules = [];
    log = [];
    for (const socket of hanging) socket.destroy();
    hanging.clear();
    json(200, { ok: true });
  } else {
    json(404, { error: 'unknown control path' });
  }
}

function serve() {
  const handler = (req, res) => {
    if (req.url.startsWith('/__fault/')) {
      handleControl(req, res).catch((e) => {
        if (!res.headersSent) send(res, 500, {}, String(e));
      });
      return;
    }
    inFlight += 1;
    let counted = true;
    const done = () => {
      if (counted) inFlight -= 1;
      counted = false;
      // A keep-alive connection carries many requests: drop this one's listener with it.
      req.socket.off('close', done);
    };
    res.on('close', done);
    req.socket.on('close', done);
    handleDynamo(req, res).catch((e) => {
      if (!res.headersSent) send(res, 500, {}, String(e));
    });
  };
  const server = tls ? https.createServer(selfSignedCertificate(), handler) : http.createServer(handler);
  server.keepAliveTimeout = 120_000;
  server.listen(0, '127.0.0.1', () => {
    process.stdout.write(`PORT ${server.address().port}\n`);
  });
  const stop = () => {
    for (const socket of hanging) socket.destroy();
    server.close();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

if (stall) {
  const sockets = new Set();
  const silent = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
  });
  silent.listen(0, '127.0.0.1', () => process.stdout.write(`PORT ${silent.address().port}\n`));
  const end = () => {
    for (const socket of sockets) socket.destroy();
    process.exit(0);
  };
  process.on('SIGTERM', end);
  process.on('SIGINT', end);
} else {
  serve();
}
