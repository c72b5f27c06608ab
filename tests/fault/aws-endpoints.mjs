// Fake AWS credential endpoints for tests: STS, container credentials and EC2 instance metadata
// (IMDSv2) on one port, plus an optional DynamoDB pass-through that refuses expired session
// tokens the way the service does.
//
//   node tests/fault/aws-endpoints.mjs [--lifetime SECONDS] [--upstream http://127.0.0.1:PORT]
//                                      [--tls-cert FILE --tls-key FILE]
//
// Listens on 127.0.0.1 on a free port and prints "PORT <n>" as its first line on stdout.
// --lifetime  how long the credentials it hands out stay valid (default 3600); fractions allowed
// --upstream  where DynamoDB requests go after their session token passed the check
// --tls-cert, --tls-key  also act as an HTTPS proxy: a CONNECT to any host:443 is answered here,
//             over TLS with this certificate, by these same routes (for tools that cannot be
//             pointed at a plain-http STS: give them HTTPS_PROXY=http://127.0.0.1:PORT and the
//             certificate as their CA bundle). Nothing is ever forwarded to the named host.
//
// Routes (point the tool at them with AWS_ENDPOINT_URL_STS=http://127.0.0.1:PORT/,
// AWS_CONTAINER_CREDENTIALS_FULL_URI=http://127.0.0.1:PORT/container/creds and
// AWS_EC2_METADATA_SERVICE_ENDPOINT=http://127.0.0.1:PORT):
//   POST /                 STS Query API, form body. Action=AssumeRoleWithWebIdentity (unsigned;
//                          WebIdentityToken, without surrounding blanks, must equal the configured
//                          webIdentityToken when one is set) or Action=AssumeRole (Signature
//                          Version 4 for service sts, checked against the keys in accessKeys
//                          and every set this server issued; issued ones must not have
//                          expired). Answers the XML of the service, errors as
//                          <ErrorResponse><Error><Code>/<Message>.
//   GET  /container/...    container credentials: JSON {AccessKeyId, SecretAccessKey, Token,
//                          Expiration}; the Authorization header must equal containerToken when
//                          one is set (401 otherwise).
//   PUT  /latest/api/token IMDSv2 session token; needs X-aws-ec2-metadata-token-ttl-seconds.
//   GET  /latest/meta-data/iam/security-credentials/[ROLE]
//                          the role name, or the role's credentials (JSON with Code "Success");
//                          both need a session token from the PUT in X-aws-ec2-metadata-token,
//                          unless imdsVersion1 allows them without one (a token sent must still
//                          be one the PUT gave).
//   POST (X-Amz-Target)    a DynamoDB call: when its X-Amz-Security-Token is one this server
//                          issued and has expired, 400 ExpiredTokenException; an unknown token,
//                          400 UnrecognizedClientException (only while checkTokens is on);
//                          otherwise proxied to --upstream unchanged (500 without one).
//
// Control API, on the same port:
//   POST /__aws/config   JSON object merged into the settings: lifetimeSeconds, webIdentityToken,
//                        containerToken, roleName (default "quorlet-test-role"), issuedKeyId
//                        (every issued set uses this key id, e.g. for DynamoDB Local, which keeps
//                        one database per key id; default a fresh "ASIA..." each time),
//                        accessKeys ({keyId: secret} accepted as AssumeRole signers),
//                        checkTokens (default true), roleKeyIds (default false: when true, the
//                        key id of every issued set is roleKeyId(ROLE) of lib/aws-endpoints.mjs
//                        for the role assumed, "instance:NAME" for instance metadata and
//                        "container" for the container endpoint), imdsVersion1 (default
//                        false: when true, instance metadata also answers requests that carry
//                        no session token, as IMDSv1 does; refuse the PUT with a fail rule on
//                        "imds-token" for an instance without IMDSv2), dynamoAccount (default null;
//                        {keyId, region}: every DynamoDB call must carry a valid Signature
//                        Version 4 of a key in accessKeys or an issued set, is logged with the
//                        key id, region and token it was signed with, and reaches --upstream as
//                        if signed by that account instead). Answers the settings.
//   POST /__aws/fail     a JSON rule or list of rules, appended: {"route": "sts" | "container" |
//                        "imds-token" | "imds-role" | "imds-credentials" | "dynamodb", "times": n
//                        (absent: for ever), "action": "respond" (with "status", default 500,
//                        and "body", default empty) | "reset" | "hang", "delayMs": n}
//   GET  /__aws/counters requests per route, credentials issued, DynamoDB requests refused as
//                        expired or unrecognised, and proxied
//   GET  /__aws/log      every request: {"t": ms since start, "route", "method", "path",
//                        "host", "outcome"}; instance metadata's role and credentials requests
//                        add "imdsToken" (whether one was sent); STS calls add "action",
//                        "roleArn", "signer" (the signing key id of an AssumeRole),
//                        "webIdentityToken"; DynamoDB calls
//                        under dynamoAccount add "keyId", "region", "token", "signature"
//   GET  /__aws/issued   every credential set handed out: [{"keyId", "secret", "token",
//                        "expiration"}], so that tests can look for them where they must not be
//   POST /__aws/reset    drops rules, counters, log and issued credentials; settings back to the
//                        defaults (the --lifetime given stays)
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import tls from 'node:tls';
import { performance } from 'node:perf_hooks';

const args = process.argv.slice(2);
let upstream = null;
let startLifetime = 3600;
let tlsCert = null;
let tlsKey = null;
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--upstream') upstream = new URL(args[++i]);
  else if (args[i] === '--lifetime') startLifetime = Number(args[++i]);
  else if (args[i] === '--tls-cert') tlsCert = fs.readFileSync(args[++i]);
  else if (args[i] === '--tls-key') tlsKey = fs.readFileSync(args[++i]);
}

const defaults = () => ({
  lifetimeSeconds: startLifetime,
  webIdentityToken: null,
  containerToken: null,
  roleName: 'quorlet-test-role',
  issuedKeyId: null,
  accessKeys: {},
  checkTokens: true,
  roleKeyIds: false,
  imdsVersion1: false,
  dynamoAccount: null,
});

let settings = defaults();
let rules = [];
let log = [];
let counters = {};
let issued = new Map(); // session token -> {keyId, secret, expires (ms)}
let imdsTokens = new Set();
const hanging = new Set();

function resetCounters() {
  counters = {
    sts: { AssumeRoleWithWebIdentity: 0, AssumeRole: 0, other: 0 },
    container: 0,
    imdsToken: 0,
    imdsRole: 0,
    imdsCredentials: 0,
    dynamodb: 0,
    issued: 0,
    expiredRejected: 0,
    unrecognisedRejected: 0,
    proxied: 0,
  };
}
resetCounters();

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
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

const xmlEscape = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

// Kept in step with roleKeyId of tests/e2e/lib/aws-endpoints.mjs.
const roleKeyId = (role) => `ASIA${crypto.createHash('sha256').update(role).digest('hex').slice(0, 16).toUpperCase()}`;

function issue(role) {
  counters.issued += 1;
  const keyId =
    settings.issuedKeyId ??
    (settings.roleKeyIds && role ? roleKeyId(role) : `ASIA${crypto.randomBytes(8).toString('hex').toUpperCase()}`);
  const secret = crypto.randomBytes(30).toString('base64');
  const token = `FakeSessionToken/${crypto.randomBytes(48).toString('base64')}`;
  const expires = Date.now() + settings.lifetimeSeconds * 1000;
  issued.set(token, { keyId, secret, expires });
  return { keyId, secret, token, expiration: new Date(expires).toISOString() };
}

// The first rule for this route that is not spent, counted down; undefined when none.
function takeRule(route) {
  const rule = rules.find((r) => r.route === route && (r.times === undefined || r.times === null || r.times > 0));
  if (rule && typeof rule.times === 'number') rule.times -= 1;
  return rule;
}

// Carries out an injected failure. Returns true when the request was dealt with.
async function applyRule(rule, req, res) {
  if (!rule) return false;
  if (rule.delayMs) await sleep(rule.delayMs);
  switch (rule.action) {
    case 'reset':
      req.socket.destroy();
      return true;
    case 'hang':
      hanging.add(req.socket);
      req.socket.on('close', () => hanging.delete(req.socket));
      return true;
    case 'respond':
      send(res, rule.status ?? 500, rule.headers ?? {}, typeof rule.body === 'string' ? rule.body : rule.body === undefined ? '' : JSON.stringify(rule.body));
      return true;
    default:
      // A rule with only a delay lets the request go on.
      return false;
  }
}

function stsError(res, status, code, message) {
  send(
    res,
    status,
    { 'content-type': 'text/xml' },
    `<ErrorResponse xmlns="https://sts.amazonaws.com/doc/2011-06-15/"><Error><Type>Sender</Type><Code>${code}</Code>` +
      `<Message>${xmlEscape(message)}</Message></Error><RequestId>${crypto.randomUUID()}</RequestId></ErrorResponse>`,
  );
}

function stsAnswer(res, action, extra, role) {
  const c = issue(role);
  send(
    res,
    200,
    { 'content-type': 'text/xml' },
    `<${action}Response xmlns="https://sts.amazonaws.com/doc/2011-06-15/">\n` +
      `  <${action}Result>\n${extra}` +
      `    <Credentials>\n      <AccessKeyId>${c.keyId}</AccessKeyId>\n      <SecretAccessKey>${xmlEscape(c.secret)}</SecretAccessKey>\n` +
      `      <SessionToken>${xmlEscape(c.token)}</SessionToken>\n      <Expiration>${c.expiration}</Expiration>\n    </Credentials>\n` +
      `  </${action}Result>\n  <ResponseMetadata><RequestId>${crypto.randomUUID()}</RequestId></ResponseMetadata>\n</${action}Response>\n`,
  );
}

const hmac = (key, data) => crypto.createHmac('sha256', key).update(data).digest();
const sha256Hex = (data) => crypto.createHash('sha256').update(data).digest('hex');

// Checks a Signature Version 4 Authorization header. Returns null when it holds, else
// [status, code, message].
// `expected` is the service the scope must name; `staticTokens` lets keys of accessKeys carry a
// session token this server did not issue (as keys from a shared file may).
function checkSignature(req, body, scopeService = 'sts', staticTokens = false) {
  const auth = String(req.headers.authorization ?? '');
  const m = /^AWS4-HMAC-SHA256 Credential=([^/]+)\/(\d{8})\/([^/]+)\/([^/]+)\/aws4_request, ?SignedHeaders=([^,]+), ?Signature=([0-9a-f]{64})$/.exec(auth);
  if (!m) return [403, 'IncompleteSignature', 'Authorization header missing or malformed'];
  const [, keyId, day, region, service, signedNames, signature] = m;
  if (service !== scopeService) return [403, 'SignatureDoesNotMatch', `credential scope names service ${service}`];
  let secret = settings.accessKeys[keyId];
  const token = req.headers['x-amz-security-token'];
  if (token !== undefined && !(staticTokens && secret !== undefined && !issued.has(String(token)))) {
    const known = issued.get(String(token));
    if (!known || known.keyId !== keyId) return [403, 'InvalidClientTokenId', 'The security token included in the request is invalid.'];
    if (known.expires <= Date.now()) return [400, 'ExpiredToken', 'The security token included in the request is expired'];
    secret = known.secret;
  }
  if (secret === undefined) return [403, 'InvalidClientTokenId', 'The security token included in the request is invalid.'];
  const date = String(req.headers['x-amz-date'] ?? '');
  if (!date.startsWith(day)) return [403, 'SignatureDoesNotMatch', 'X-Amz-Date does not match the credential scope'];
  const names = signedNames.split(';');
  const canonicalHeaders = names.map((n) => `${n}:${String(req.headers[n] ?? '').trim().replace(/\s+/g, ' ')}\n`).join('');
  const url = new URL(req.url, 'http://x');
  const canonical = [req.method, url.pathname, url.search.slice(1), canonicalHeaders, signedNames, sha256Hex(body)].join('\n');
  const scope = `${day}/${region}/${service}/aws4_request`;
  const toSign = ['AWS4-HMAC-SHA256', date, scope, sha256Hex(canonical)].join('\n');
  let key = hmac(`AWS4${secret}`, day);
  key = hmac(key, region);
  key = hmac(key, service);
  key = hmac(key, 'aws4_request');
  const expected = hmac(key, toSign).toString('hex');
  if (expected !== signature) return [403, 'SignatureDoesNotMatch', 'The request signature we calculated does not match the signature you provided.'];
  return null;
}

async function handleSts(req, res, body, entry) {
  const form = new URLSearchParams(body.toString('utf8'));
  const action = form.get('Action') ?? '';
  counters.sts[action in counters.sts ? action : 'other'] += 1;
  entry.outcome = action;
  entry.action = action;
  entry.roleArn = form.get('RoleArn');
  if (action === 'AssumeRoleWithWebIdentity') entry.webIdentityToken = form.get('WebIdentityToken');
  const signedBy = /Credential=([^/,\s]+)\//.exec(String(req.headers.authorization ?? ''));
  if (signedBy) entry.signer = signedBy[1];
  if (await applyRule(takeRule('sts'), req, res)) return (entry.outcome += ' (injected)');
  if (form.get('Version') !== '2011-06-15') return stsError(res, 400, 'InvalidAction', 'Version must be 2011-06-15');
  if (!form.get('RoleArn') || !form.get('RoleSessionName')) return stsError(res, 400, 'ValidationError', 'RoleArn and RoleSessionName are required');
  if (action === 'AssumeRoleWithWebIdentity') {
    const token = form.get('WebIdentityToken');
    if (!token) return stsError(res, 400, 'ValidationError', 'WebIdentityToken is required');
    if (settings.webIdentityToken !== null && token.trim() !== settings.webIdentityToken) {
      entry.outcome += ' refused';
      return stsError(res, 400, 'InvalidIdentityToken', "Couldn't verify the web identity token");
    }
    return stsAnswer(res, action, `    <SubjectFromWebIdentityToken>system:serviceaccount:test:quorlet</SubjectFromWebIdentityToken>\n`, form.get('RoleArn'));
  }
  if (action === 'AssumeRole') {
    const problem = checkSignature(req, body);
    if (problem) {
      entry.outcome += ` refused ${problem[1]}`;
      return stsError(res, ...problem);
    }
    return stsAnswer(res, action, `    <AssumedRoleUser><Arn>${xmlEscape(form.get('RoleArn'))}</Arn><AssumedRoleId>AROAFAKE:${xmlEscape(form.get('RoleSessionName'))}</AssumedRoleId></AssumedRoleUser>\n`, form.get('RoleArn'));
  }
  return stsError(res, 400, 'InvalidAction', `Could not find operation ${action}`);
}

function credentialsJson(withCode, role) {
  const c = issue(role);
  const out = withCode ? { Code: 'Success', LastUpdated: new Date().toISOString(), Type: 'AWS-HMAC' } : {};
  return JSON.stringify({ ...out, AccessKeyId: c.keyId, SecretAccessKey: c.secret, Token: c.token, Expiration: c.expiration });
}

async function handleContainer(req, res, entry) {
  counters.container += 1;
  if (await applyRule(takeRule('container'), req, res)) return (entry.outcome = 'injected');
  if (settings.containerToken !== null && req.headers.authorization !== settings.containerToken) {
    entry.outcome = 'unauthorized';
    return send(res, 401, { 'content-type': 'application/json' }, JSON.stringify({ code: 'Unauthorized', message: 'bad authorization token' }));
  }
  entry.outcome = 'issued';
  send(res, 200, { 'content-type': 'application/json' }, credentialsJson(false, 'container'));
}

async function handleImds(req, res, url, entry) {
  const prefix = '/latest/meta-data/iam/security-credentials/';
  if (url.pathname === '/latest/api/token') {
    counters.imdsToken += 1;
    if (await applyRule(takeRule('imds-token'), req, res)) return (entry.outcome = 'injected');
    const ttl = Number(req.headers['x-aws-ec2-metadata-token-ttl-seconds']);
    if (req.method !== 'PUT') return send(res, 405, {}, '');
    if (!(ttl >= 1 && ttl <= 21600)) return send(res, 400, {}, '');
    const token = crypto.randomBytes(32).toString('base64');
    imdsTokens.add(token);
    entry.outcome = 'token';
    return send(res, 200, { 'content-type': 'text/plain', 'x-aws-ec2-metadata-token-ttl-seconds': String(ttl) }, token);
  }
  const role = url.pathname.slice(prefix.length);
  const route = role === '' ? 'imds-role' : 'imds-credentials';
  counters[role === '' ? 'imdsRole' : 'imdsCredentials'] += 1;
  if (await applyRule(takeRule(route), req, res)) return (entry.outcome = 'injected');
  const token = req.headers['x-aws-ec2-metadata-token'];
  entry.imdsToken = token !== undefined;
  if (!(token === undefined && settings.imdsVersion1) && !imdsTokens.has(String(token ?? ''))) {
    entry.outcome = 'unauthorized';
    return send(res, 401, {}, '');
  }
  if (role === '') {
    entry.outcome = 'role';
    return send(res, 200, { 'content-type': 'text/plain' }, settings.roleName);
  }
  if (role !== settings.roleName) return send(res, 404, {}, '');
  entry.outcome = 'issued';
  send(res, 200, { 'content-type': 'text/plain' }, credentialsJson(true, `instance:${settings.roleName}`));
}

function forward(req, body) {
  return new Promise((resolve, reject) => {
    const headers = { ...req.headers };
    delete headers.connection;
    const out = http.request({ host: upstream.hostname, port: upstream.port, path: req.url, method: req.method, headers }, (res) => {
      readBody(res).then((b) => resolve({ status: res.statusCode, headers: res.headers, body: b }), reject);
    });
    out.on('error', reject);
    out.end(body);
  });
}

const dynamoError = (res, type, message) =>
  send(res, 400, { 'content-type': 'application/x-amz-json-1.0' }, JSON.stringify({ __type: `com.amazon.coral.service#${type}`, message }));

async function handleDynamo(req, res, body, entry) {
  counters.dynamodb += 1;
  if (await applyRule(takeRule('dynamodb'), req, res)) return (entry.outcome = 'injected');
  if (settings.dynamoAccount) return asAccount(req, res, body, entry);
  const token = req.headers['x-amz-security-token'];
  if (settings.checkTokens && token !== undefined) {
    const known = issued.get(String(token));
    if (!known) {
      counters.unrecognisedRejected += 1;
      entry.outcome = 'unrecognised token';
      return dynamoError(res, 'UnrecognizedClientException', 'The security token included in the request is invalid.');
    }
    if (known.expires <= Date.now()) {
      counters.expiredRejected += 1;
      entry.outcome = 'expired token';
      return dynamoError(res, 'ExpiredTokenException', 'The security token included in the request is expired');
    }
  }
  if (!upstream) {
    entry.outcome = 'no upstream';
    return send(res, 500, { 'content-type': 'application/x-amz-json-1.0' }, '{"__type":"FaultServer#NoUpstream","message":"no upstream"}');
  }
  try {
    const answer = await forward(req, body);
    counters.proxied += 1;
    entry.outcome = 'proxied';
    send(res, answer.status, answer.headers, answer.body);
  } catch (e) {
    entry.outcome = 'upstream failed';
    res.socket?.destroy();
  }
}

// Under dynamoAccount: checks and records who signed the call, then hands it to DynamoDB Local as
// the account's, which keeps one database per key id and region.
async function asAccount(req, res, body, entry) {
  const scope = /Credential=([^/]+)\/\d{8}\/([^/]+)\//.exec(String(req.headers.authorization ?? ''));
  entry.keyId = scope?.[1];
  entry.region = scope?.[2];
  entry.token = req.headers['x-amz-security-token'];
  const problem = checkSignature(req, body, 'dynamodb', true);
  entry.signature = problem ? problem[1] : 'valid';
  if (problem) {
    entry.outcome = 'refused';
    return dynamoError(res, 'InvalidSignatureException', problem[2]);
  }
  const { keyId, region } = settings.dynamoAccount;
  req.headers.authorization = String(req.headers.authorization).replace(/Credential=[^/]+\/(\d{8})\/[^/]+\//, `Credential=${keyId}/$1/${region}/`);
  delete req.headers['x-amz-security-token'];
  if (!upstream) {
    entry.outcome = 'no upstream';
    return send(res, 500, { 'content-type': 'application/x-amz-json-1.0' }, '{"__type":"FaultServer#NoUpstream","message":"no upstream"}');
  }
  try {
    const answer = await forward(req, body);
    counters.proxied += 1;
    entry.outcome = 'proxied';
    send(res, answer.status, answer.headers, answer.body);
  } catch (e) {
    entry.outcome = 'upstream failed';
    res.socket?.destroy();
  }
}

async function handleControl(req, res, url) {
  const body = await readBody(req);
  const json = (status, value) => send(res, status, { 'content-type': 'application/json' }, JSON.stringify(value));
  let parsed = null;
  if (req.method === 'POST' && body.length > 0) {
    try {
      parsed = JSON.parse(body.toString('utf8'));
    } catch (e) {
      return json(400, { error: `bad JSON: ${e.message}` });
    }
  }
  if (req.method === 'POST' && url.pathname === '/__aws/config') {
    settings = { ...settings, ...(parsed ?? {}) };
    json(200, settings);
  } else if (req.method === 'POST' && url.pathname === '/__aws/fail') {
    const list = Array.isArray(parsed) ? parsed : [parsed];
    rules.push(...list.filter((r) => r).map((r) => ({ ...r })));
    json(200, { rules: rules.length });
  } else if (req.method === 'GET' && url.pathname === '/__aws/counters') {
    json(200, counters);
  } else if (req.method === 'GET' && url.pathname === '/__aws/log') {
    json(200, log);
  } else if (req.method === 'GET' && url.pathname === '/__aws/issued') {
    json(200, [...issued].map(([token, c]) => ({ keyId: c.keyId, secret: c.secret, token, expiration: new Date(c.expires).toISOString() })));
  } else if (req.method === 'POST' && url.pathname === '/__aws/reset') {
    settings = defaults();
    rules = [];
    log = [];
    issued = new Map();
    imdsTokens = new Set();
    resetCounters();
    for (const socket of hanging) socket.destroy();
    hanging.clear();
    json(200, { ok: true });
  } else {
    json(404, { error: 'unknown control path' });
  }
}

async function handle(req, res) {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (url.pathname.startsWith('/__aws/')) return handleControl(req, res, url);
  const body = await readBody(req);
  const entry = { t: performance.now(), route: '', method: req.method, path: url.pathname, host: req.headers.host, outcome: '' };
  log.push(entry);
  if (req.headers['x-amz-target'] !== undefined) {
    entry.route = 'dynamodb';
    return handleDynamo(req, res, body, entry);
  }
  if (url.pathname.startsWith('/container/')) {
    entry.route = 'container';
    return handleContainer(req, res, entry);
  }
  if (url.pathname === '/latest/api/token' || url.pathname.startsWith('/latest/meta-data/iam/security-credentials/')) {
    entry.route = 'imds';
    return handleImds(req, res, url, entry);
  }
  if (req.method === 'POST') {
    entry.route = 'sts';
    return handleSts(req, res, body, entry);
  }
  entry.route = 'unknown';
  send(res, 404, {}, '');
}

const server = http.createServer((req, res) => {
  handle(req, res).catch((e) => {
    if (!res.headersSent) send(res, 500, {}, String(e));
  });
});
server.keepAliveTimeout = 120_000;
if (tlsCert && tlsKey) {
  const context = tls.createSecureContext({ cert: tlsCert, key: tlsKey });
  server.on('connect', (req, socket, head) => {
    if (!/:443$/.test(req.url)) {
      socket.end('HTTP/1.1 403 Forbidden\r\n\r\n');
      return;
    }
    socket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
    if (head.length > 0) socket.unshift(head);
    const secure = new tls.TLSSocket(socket, { isServer: true, secureContext: context });
    secure.on('error', () => socket.destroy());
    server.emit('connection', secure);
  });
}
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
