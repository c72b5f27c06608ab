// The fake AWS credential endpoints hold up against the AWS SDK for JavaScript: each credential
// source it imitates serves the SDK's own default chain, AssumeRole signatures are checked, and
// the DynamoDB pass-through refuses expired and unknown session tokens as the service does.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { DynamoDBClient, ListTablesCommand } from '@aws-sdk/client-dynamodb';
import { DDB_ENDPOINT } from './lib/ddb.mjs';
import { startAwsEndpoints } from './lib/aws-endpoints.mjs';

const run = promisify(execFile);
const TESTS_DIR = fileURLToPath(new URL('..', import.meta.url));
let aws;
let dir;

before(async () => {
  aws = await startAwsEndpoints({ upstream: DDB_ENDPOINT, lifetime: 2 });
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'aws-endpoints-'));
});
after(async () => {
  await aws.stop();
  fs.rmSync(dir, { recursive: true, force: true });
});

// Lists tables through the fake with the SDK's default credential chain in a fresh process whose
// environment holds only `env`.
async function listWithDefaultChain(env) {
  const script = `import { DynamoDBClient, ListTablesCommand } from '@aws-sdk/client-dynamodb';
const c = new DynamoDBClient({ region: 'us-east-1', endpoint: process.argv[1], maxAttempts: 1 });
await c.send(new ListTablesCommand({}));`;
  // Run from tests/ so that the SDK resolves from tests/node_modules.
  await run(process.execPath, ['--input-type=module', '-e', script, aws.url], {
    cwd: TESTS_DIR,
    env: { PATH: process.env.PATH, HOME: dir, ...env },
  });
}

test('each credential source serves the SDK default chain', async () => {
  await aws.reset();
  await aws.configure({ webIdentityToken: 'jwt-1', containerToken: 'ctok', lifetimeSeconds: 2 });
  const jwt = path.join(dir, 'jwt');
  fs.writeFileSync(jwt, 'jwt-1');
  await listWithDefaultChain({ ...aws.env.sts, AWS_WEB_IDENTITY_TOKEN_FILE: jwt, AWS_ROLE_ARN: 'arn:aws:iam::1:role/w', AWS_ROLE_SESSION_NAME: 'probe' });
  await listWithDefaultChain({ ...aws.env.container, AWS_CONTAINER_AUTHORIZATION_TOKEN: 'ctok' });
  await listWithDefaultChain(aws.env.imds);
  const config = path.join(dir, 'config');
  fs.writeFileSync(config, '[default]\nrole_arn = arn:aws:iam::1:role/app\nsource_profile = base\n');
  const credentials = path.join(dir, 'credentials');
  fs.writeFileSync(credentials, '[base]\naws_access_key_id = AKIDBASE\naws_secret_access_key = base-secret\n');
  await aws.configure({ accessKeys: { AKIDBASE: 'base-secret' } });
  await listWithDefaultChain({ ...aws.env.sts, AWS_CONFIG_FILE: config, AWS_SHARED_CREDENTIALS_FILE: credentials });

  const counters = await aws.counters();
  assert.equal(counters.sts.AssumeRoleWithWebIdentity >= 1, true);
  assert.equal(counters.sts.AssumeRole >= 1, true);
  assert.equal(counters.container >= 1, true);
  assert.equal(counters.imdsCredentials >= 1, true);
  assert.equal(counters.proxied, 4);
  assert.equal(counters.expiredRejected + counters.unrecognisedRejected, 0);
});

test('wrong secrets and tokens are refused', async () => {
  await aws.reset();
  await aws.configure({ webIdentityToken: 'jwt-1', containerToken: 'ctok', accessKeys: { AKIDBASE: 'base-secret' } });
  const jwt = path.join(dir, 'jwt-wrong');
  fs.writeFileSync(jwt, 'jwt-2');
  await assert.rejects(
    listWithDefaultChain({ ...aws.env.sts, AWS_WEB_IDENTITY_TOKEN_FILE: jwt, AWS_ROLE_ARN: 'arn:aws:iam::1:role/w', AWS_ROLE_SESSION_NAME: 'probe' }),
    /InvalidIdentityToken/,
  );
  const credentials = path.join(dir, 'credentials-wrong');
  fs.writeFileSync(credentials, '[base]\naws_access_key_id = AKIDBASE\naws_secret_access_key = not-the-secret\n');
  const config = path.join(dir, 'config-wrong');
  fs.writeFileSync(config, '[default]\nrole_arn = arn:aws:iam::1:role/app\nsource_profile = base\n');
  await assert.rejects(
    listWithDefaultChain({ ...aws.env.sts, AWS_CONFIG_FILE: config, AWS_SHARED_CREDENTIALS_FILE: credentials }),
    /SignatureDoesNotMatch/,
  );
  const res = await fetch(`${aws.url}/container/creds`, { headers: { Authorization: 'nope' } });
  assert.equal(res.status, 401);
  assert.equal((await aws.counters()).proxied, 0);
});

test('DynamoDB calls with expired or unknown session tokens are refused; injected failures fire', async () => {
  await aws.reset();
  await aws.configure({ lifetimeSeconds: 1, containerToken: 'ctok' });
  const c = await (await fetch(`${aws.url}/container/creds`, { headers: { Authorization: 'ctok' } })).json();
  assert.match(c.Expiration, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  const client = (credentials) => new DynamoDBClient({ region: 'us-east-1', endpoint: aws.url, maxAttempts: 1, credentials });
  const issued = client({ accessKeyId: c.AccessKeyId, secretAccessKey: c.SecretAccessKey, sessionToken: c.Token });
  await issued.send(new ListTablesCommand({}));
  // Wait out the one-second lifetime (the fake's clock is the wall clock).
  await new Promise((resolve) => setTimeout(resolve, Date.parse(c.Expiration) - Date.now() + 50));
  await assert.rejects(issued.send(new ListTablesCommand({})), { name: 'ExpiredTokenException' });
  await assert.rejects(
    client({ accessKeyId: 'x', secretAccessKey: 'y', sessionToken: 'unknown' }).send(new ListTablesCommand({})),
    { name: 'UnrecognizedClientException' },
  );

  await aws.fail([{ route: 'container', times: 1, action: 'respond', status: 503 }]);
  assert.equal((await fetch(`${aws.url}/container/creds`, { headers: { Authorization: 'ctok' } })).status, 503);
  assert.equal((await fetch(`${aws.url}/container/creds`, { headers: { Authorization: 'ctok' } })).status, 200);
  const counters = await aws.counters();
  assert.equal(counters.expiredRejected, 1);
  assert.equal(counters.unrecognisedRejected, 1);
  assert.equal(counters.proxied, 1);
  assert.equal(counters.container, 3);
});
