// Runs whose credentials come from the default AWS credential chain: the real binary against
// DynamoDB Local, reached through the fake AWS endpoints (tests/fault/aws-endpoints.mjs), which
// hand out temporary credentials and refuse expired ones. Every run, whether it succeeds or
// fails, is searched for every secret it was given or was issued.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { createPair, dropPair, uniqueName, DDB_ENDPOINT, SOURCE_KEY, TARGET_KEY } from './lib/ddb.mjs';
import { logLines } from './lib/binary.mjs';
import { runCheck, assertCompletedRun, START_BANNER } from './lib/check.mjs';
import { startAwsEndpoints } from './lib/aws-endpoints.mjs';

let aws;
let files;
const created = [];

before(async () => {
  aws = await startAwsEndpoints({ upstream: DDB_ENDPOINT });
  files = fs.mkdtempSync(path.join(os.tmpdir(), 'quorlet-creds-'));
});
after(async () => {
  await aws.stop();
  fs.rmSync(files, { recursive: true, force: true });
  await Promise.all(created.map(dropPair));
});

// Writes a file for the run (a token, a shared AWS file) and returns its path.
function file(name, text) {
  const at = path.join(files, name);
  fs.writeFileSync(at, text);
  return at;
}

// An empty home directory: no ~/.aws files.
function emptyHome() {
  return fs.mkdtempSync(path.join(files, 'home-'));
}

async function closedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

function items(n) {
  return Array.from({ length: n }, (_, i) => ({ id: { S: `item-${i}` }, n: { N: String(i) }, text: { S: `value ${i}` } }));
}

// A pair of tables: `n` items in the source; the target lacks the last one and differs in the
// first, unless `identical`.
async function tables(prefix, n, { identical = false } = {}) {
  const name = uniqueName(prefix);
  created.push(name);
  const source = items(n);
  const target = identical ? source : [{ ...source[0], n: { N: '-1' } }, ...source.slice(1, -1)];
  await createPair({ name, pk: ['id', 'S'] }, source, target);
  return name;
}

// A side that takes its credentials from the chain: no keys in the configuration.
function chainSide(extra = {}) {
  return { access_key_id: undefined, secret_access_key: undefined, credential_source: 'default_chain', ...extra };
}

function assertNoSecrets(run, secrets) {
  const places = { stdout: run.stdout, stderr: run.stderr, report: run.report?.text ?? '' };
  for (const secret of secrets) {
    assert.ok(secret.length >= 8, `secret too short to look for: ${secret}`);
    for (const [where, text] of Object.entries(places)) {
      assert.equal(text.includes(secret), false, `${where} holds the secret ${secret}`);
    }
  }
}

async function issuedSecrets() {
  return (await aws.issued()).flatMap((c) => [c.keyId, c.secret, c.token]);
}

// The run ended with the table's summary as planted by tables(), and its INFO lines are those of
// any completed run plus the credential lines, right after the start banner.
function assertCompleted(run, name, { counts, credentialLines, check = 8 }) {
  assert.equal(run.status, 0, run.stdout + run.stderr);
  assert.equal(run.stderr, '');
  assert.deepEqual(run.errors, []);
  assert.deepEqual(run.info.slice(START_BANNER.length, START_BANNER.length + credentialLines.length), credentialLines);
  const rest = run.info.filter((m) => !credentialLines.includes(m));
  assertCompletedRun({ ...run, info: rest }, { sourceTable: name, check, counts });
  assert.ok(run.report.closed);
  const summary = run.report.records.find((r) => r.value.type === 'table_summary');
  assert.deepEqual(summary.value.summary, { compared: counts.compared, diff: counts.diff ?? 0, missing: counts.missing ?? 0, error: 0 });
}

// A run that ends before any table is described: the crash text on both outputs, no report.
function assertCrashed(run, message) {
  assert.equal(run.status, 2, run.stdout + run.stderr);
  assert.equal(run.stderr, `${message}\n`);
  const labelled = logLines(run.stdout).filter((l) => l.label !== undefined);
  assert.deepEqual(
    labelled.map((l) => [l.label, l.message]),
    [...START_BANNER.map((m) => ['INFO', m]), ['CRIT', message]],
  );
  assert.equal(run.report, undefined);
}

test('EKS service account: web identity through STS, region from AWS_REGION', async () => {
  await aws.reset();
  const jwt = 'zq9-e2e-service-account-jwt';
  await aws.configure({ webIdentityToken: jwt, issuedKeyId: SOURCE_KEY });
  const name = await tables('creds_web', 20);
  const env = {
    HOME: emptyHome(),
    AWS_REGION: 'us-east-1',
    AWS_ROLE_ARN: 'arn:aws:iam::123456789012:role/quorlet-check',
    AWS_WEB_IDENTITY_TOKEN_FILE: file('eks-token', `${jwt}\n`),
    ...aws.env.sts,
  };
  const run = await runCheck(
    { sourceTable: name, source: chainSide({ endpoint_url: aws.url, region: undefined }) },
    { env },
  );
  assertCompleted(run, name, {
    counts: { compared: 20, diff: 1, missing: 1 },
    credentialLines: ['source credentials from the default chain: web identity'],
  });
  const counters = await aws.counters();
  assert.equal(counters.sts.AssumeRoleWithWebIdentity, 1);
  // DescribeTable and Scan of the source went through the fake with those credentials.
  assert.ok(counters.proxied >= 2, `proxied: ${counters.proxied}`);
  assertNoSecrets(run, [jwt, ...(await issuedSecrets())]);
});

test('profiles: role_arn with source_profile on one side, static keys on the other', async () => {
  await aws.reset();
  const baseSecret = 'zq9-e2e-base-profile-secret';
  const targetSecret = 'zq9-e2e-target-profile-secret';
  await aws.configure({ accessKeys: { AKIDE2EBASE: baseSecret }, issuedKeyId: SOURCE_KEY });
  const name = await tables('creds_profile', 12);
  const env = {
    HOME: emptyHome(),
    AWS_CONFIG_FILE: file(
      'profile-config',
      '[profile app]\nrole_arn = arn:aws:iam::123456789012:role/app\nsource_profile = base\n' +
        '[profile static]\nregion = eu-west-3\n',
    ),
    AWS_SHARED_CREDENTIALS_FILE: file(
      'profile-credentials',
      `[base]\naws_access_key_id = AKIDE2EBASE\naws_secret_access_key = ${baseSecret}\n` +
        `[static]\naws_access_key_id = ${TARGET_KEY}\naws_secret_access_key = ${targetSecret}\n`,
    ),
    ...aws.env.sts,
  };
  const run = await runCheck(
    {
      sourceTable: name,
      source: chainSide({ endpoint_url: aws.url, profile: 'app' }),
      target: chainSide({ profile: 'static' }),
    },
    { env },
  );
  assertCompleted(run, name, {
    counts: { compared: 12, diff: 1, missing: 1 },
    credentialLines: [
      'source credentials from the default chain: profile app',
      'target credentials from the default chain: profile static',
    ],
  });
  assert.equal((await aws.counters()).sts.AssumeRole, 1);
  assertNoSecrets(run, [baseSecret, targetSecret, 'AKIDE2EBASE', ...(await issuedSecrets())]);
});

test('environment keys: AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY', async () => {
  const secret = 'zq9-e2e-environment-secret';
  const name = await tables('creds_env', 5);
  const run = await runCheck(
    { sourceTable: name, source: chainSide() },
    { env: { HOME: emptyHome(), AWS_ACCESS_KEY_ID: SOURCE_KEY, AWS_SECRET_ACCESS_KEY: secret } },
  );
  assertCompleted(run, name, {
    counts: { compared: 5, diff: 1, missing: 1 },
    credentialLines: ['source credentials from the default chain: environment'],
  });
  assertNoSecrets(run, [secret]);
});

// The fake's credentials live four seconds and the check takes about ten, all of whose lookups go
// through the fake: the run must renew them along the way and still compare every item.
test('credentials that expire during the check are renewed; every item is compared', async () => {
  await aws.reset();
  const authorization = 'zq9-e2e-container-authorization';
  await aws.configure({ lifetimeSeconds: 4, containerToken: authorization, issuedKeyId: TARGET_KEY });
  const name = await tables('creds_expiry', 300, { identical: true });
  const env = {
    HOME: emptyHome(),
    ...aws.env.container,
    AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE: file('container-token', authorization),
  };
  const run = await runCheck(
    {
      sourceTable: name,
      top: { qps_full: 30, check_parallel: 1 },
      target: chainSide({ endpoint_url: aws.url }),
    },
    { env },
  );
  assertCompleted(run, name, {
    check: 1,
    counts: { compared: 300 },
    credentialLines: ['target credentials from the default chain: container credentials'],
  });
  const counters = await aws.counters();
  assert.ok(counters.issued >= 3, `credentials issued: ${counters.issued}`);
  assert.ok(counters.proxied >= 300);
  assertNoSecrets(run, [authorization, ...(await issuedSecrets())]);
});

// An EC2 instance assuming a cross-account role: the instance role signs the AssumeRole, and at
// each renewal (the fake's credentials live four seconds, the check takes about ten) the instance
// role's current credentials are fetched anew and sign the next one.
test('a role with credential_source = Ec2InstanceMetadata is assumed again with fresh instance credentials', async () => {
  await aws.reset();
  await aws.configure({ lifetimeSeconds: 4, issuedKeyId: TARGET_KEY });
  const name = await tables('creds_sourced', 300, { identical: true });
  const env = {
    HOME: emptyHome(),
    AWS_CONFIG_FILE: file(
      'sourced-config',
      '[profile cross]\nrole_arn = arn:aws:iam::999988887777:role/quorlet-read\ncredential_source = Ec2InstanceMetadata\n',
    ),
    ...aws.env.imds,
    ...aws.env.sts,
  };
  const run = await runCheck(
    {
      sourceTable: name,
      top: { qps_full: 30, check_parallel: 1 },
      target: chainSide({ endpoint_url: aws.url, profile: 'cross' }),
    },
    { env },
  );
  assertCompleted(run, name, {
    check: 1,
    counts: { compared: 300 },
    credentialLines: ['target credentials from the default chain: profile cross'],
  });
  const counters = await aws.counters();
  assert.ok(counters.sts.AssumeRole >= 3, `AssumeRole calls: ${counters.sts.AssumeRole}`);
  assert.equal(counters.imdsCredentials, counters.sts.AssumeRole, 'one instance credentials fetch per AssumeRole');
  const refused = (await aws.log()).filter((e) => e.route === 'sts' && e.outcome !== 'AssumeRole');
  assert.deepEqual(refused, []);
  assertNoSecrets(run, await issuedSecrets());
});

test('no credentials anywhere: the run ends before describing a table, naming every source', async () => {
  const config = { sourceTable: 'never_described', source: chainSide({ endpoint_url: undefined, region: undefined }) };
  const env = { HOME: emptyHome(), AWS_EC2_METADATA_SERVICE_ENDPOINT: `http://127.0.0.1:${await closedPort()}` };
  // With AWS_REGION the side has its region, so the chain is asked...
  assertCrashed(
    await runCheck(config, { env: { ...env, AWS_REGION: 'us-east-1' } }),
    'create source dynamodb session failed[no credentials: environment not set, web identity not ' +
      'configured, profile default not found, container endpoint not set, instance metadata unreachable]',
  );
  // ...without it, the side has no address at all.
  const run = await runCheck(config, { env });
  assert.equal(run.status, 2);
  assert.equal(run.stdout, 'Conf.Options check failed: at least one of source.endpoint_url or source.region should be set\n');
});

test('refused credentials and refused settings end the run without showing a secret', async () => {
  const jwt = 'zq9-e2e-refused-jwt';
  const authorization = 'zq9-e2e-refused-authorization';
  const configSecret = 'zq9-e2e-configured-secret';
  const envSecret = 'zq9-e2e-override-secret';
  const sessionToken = 'zq9-e2e-session-token';
  const cases = [
    {
      name: 'web identity token refused by STS',
      fake: { webIdentityToken: 'another-token' },
      config: { source: chainSide({ endpoint_url: aws.url }) },
      env: () => ({ AWS_ROLE_ARN: 'arn:aws:iam::1:role/r', AWS_WEB_IDENTITY_TOKEN_FILE: file('refused-jwt', jwt), ...aws.env.sts }),
      crash:
        "create source dynamodb session failed[web identity: STS AssumeRoleWithWebIdentity refused: InvalidIdentityToken: Couldn't verify the web identity token (HTTP 400)]",
    },
    {
      name: 'container authorization refused',
      fake: { containerToken: 'another-token' },
      config: { target: chainSide({ endpoint_url: aws.url }) },
      env: () => ({ ...aws.env.container, AWS_CONTAINER_AUTHORIZATION_TOKEN: authorization }),
      crash: () => `create target dynamodb session failed[container credentials: ${new URL(aws.url).host} answered HTTP 401]`,
    },
    {
      name: 'half the environment keys',
      config: { source: chainSide() },
      env: () => ({ AWS_ACCESS_KEY_ID: SOURCE_KEY, AWS_SESSION_TOKEN: sessionToken }),
      crash: 'create source dynamodb session failed[environment: AWS_ACCESS_KEY_ID is set but AWS_SECRET_ACCESS_KEY is not]',
    },
    {
      name: 'configured keys on a default-chain side',
      config: { source: chainSide({ access_key_id: SOURCE_KEY, secret_access_key: configSecret }) },
      options: "source.access_key_id illegal, must be empty when source.credential_source is 'default_chain'",
    },
    {
      name: 'override variable on a default-chain side',
      config: { target: chainSide() },
      env: () => ({ TARGET_SECRET_ACCESS_KEY: envSecret }),
      options: "TARGET_SECRET_ACCESS_KEY illegal, must be unset when target.credential_source is 'default_chain'",
    },
    {
      name: 'unknown credential source',
      config: { target: { credential_source: 'Default_Chain', secret_access_key: configSecret } },
      options: "target.credential_source[Default_Chain] illegal, must be 'config' or 'default_chain'",
    },
    {
      name: 'profile without the chain',
      config: { source: { profile: 'dev', secret_access_key: configSecret } },
      options: "source.profile[dev] illegal, must be empty unless source.credential_source is 'default_chain'",
    },
  ];
  const name = await tables('creds_refused', 3);
  for (const c of cases) {
    await aws.reset();
    if (c.fake) await aws.configure(c.fake);
    const env = { HOME: emptyHome(), AWS_EC2_METADATA_DISABLED: 'true', ...(c.env?.() ?? {}) };
    const run = await runCheck({ sourceTable: name, ...c.config }, { env });
    if (c.crash) {
      assertCrashed(run, typeof c.crash === 'function' ? c.crash() : c.crash);
    } else {
      assert.deepEqual([run.status, run.stdout, run.stderr], [2, `Conf.Options check failed: ${c.options}\n`, ''], c.name);
    }
    assertNoSecrets(run, [jwt, authorization, configSecret, envSecret, sessionToken, ...(await issuedSecrets())]);
  }
});
