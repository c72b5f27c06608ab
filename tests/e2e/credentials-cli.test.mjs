// The reference for lib/credential-cases.mjs: the same set-ups through the AWS CLI v2 (Debian's
// awscli), so that each case's identity is the one the CLI really uses, or the departure the case
// names. `aws configure export-credentials` gives the credentials the CLI resolves; one
// `aws dynamodb list-tables` through the fake endpoints gives the region it signs for.
//
// This CLI cannot be pointed at a plain-http STS, so its STS calls go through the fake endpoints
// acting as an HTTPS proxy that answers every CONNECT itself, with a certificate made here for
// the STS host names and given to the CLI as its CA bundle: nothing leaves the loopback.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { DDB_ENDPOINT } from './lib/ddb.mjs';
import { startAwsEndpoints } from './lib/aws-endpoints.mjs';
import { CASES, STATIC_KEYS, ISSUED, materialise, inParallel, observed, configureFor } from './lib/credential-cases.mjs';

// Debian's package, not whatever `aws` comes first on the PATH.
const AWS = '/usr/bin/aws';
const STS_HOSTS = ['sts.amazonaws.com', ...['us-east-1', 'eu-west-1', 'eu-west-2'].map((r) => `sts.${r}.amazonaws.com`)];

function cliVersion() {
  try {
    return execFileSync(AWS, ['--version'], { encoding: 'utf8', env: { PATH: '/usr/bin:/bin' } }).trim();
  } catch {
    return null;
  }
}
const version = cliVersion();
const hasOpenssl = fs.existsSync('/usr/bin/openssl');
const skip =
  version === null || !version.startsWith('aws-cli/2.')
    ? `the AWS CLI v2 is not installed at ${AWS} (Debian's awscli; scripts/setup installs it)`
    : !hasOpenssl
      ? 'openssl is not installed at /usr/bin/openssl'
      : false;

let scratch;
let tlsFiles;
let outcomes;

function runAws(args, env) {
  return new Promise((resolve, reject) => {
    const child = spawn(AWS, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    child.on('error', reject);
    child.on('close', (status) => resolve({ status, stdout, stderr }));
  });
}

async function runCase(c, i) {
  const aws = await startAwsEndpoints({ upstream: DDB_ENDPOINT, tls: tlsFiles });
  try {
    await configureFor(aws, c);
    const dir = fs.mkdtempSync(path.join(scratch, `case-${i}-`));
    const { env } = materialise(c, dir, aws.url);
    const cliEnv = {
      PATH: '/usr/bin:/bin',
      ...env,
      HTTPS_PROXY: aws.url,
      NO_PROXY: '127.0.0.1,localhost',
      AWS_CA_BUNDLE: tlsFiles.cert,
      AWS_PAGER: '',
    };
    const profile = c.profile ? ['--profile', c.profile] : [];
    const exported = await runAws(['configure', 'export-credentials', '--format', 'process', ...profile], cliEnv);
    const stsLog = await aws.log();
    let signed = null;
    if (exported.status === 0) {
      await runAws(['dynamodb', 'list-tables', '--endpoint-url', aws.url, ...profile], cliEnv);
      signed = (await aws.log()).find((e) => e.route === 'dynamodb') ?? null;
    }
    return { exported, sts: observed(stsLog, []).sts, signed, issued: await aws.issued() };
  } finally {
    await aws.stop();
  }
}

before(async () => {
  if (skip) return;
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'quorlet-cred-cli-'));
  tlsFiles = { cert: path.join(scratch, 'sts.pem'), key: path.join(scratch, 'sts.key') };
  execFileSync('/usr/bin/openssl', [
    'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=sts.amazonaws.com',
    '-keyout', tlsFiles.key, '-out', tlsFiles.cert,
    '-addext', `subjectAltName=${STS_HOSTS.map((h) => `DNS:${h}`).join(',')}`,
    '-addext', 'basicConstraints=critical,CA:TRUE',
  ], { stdio: 'ignore' });
  const started = Date.now();
  outcomes = await inParallel(CASES, 8, runCase);
  // The CLI starts slowly: the wall time of all its cases, for the CI budget.
  console.log(`# ${version}: ${CASES.length} cases in ${((Date.now() - started) / 1000).toFixed(1)} s`);
});
after(() => {
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

CASES.forEach((c, i) => {
  test(`the AWS CLI: ${c.name}`, { skip }, () => {
    const { exported, sts, signed, issued } = outcomes[i];
    const expected = c.cli ?? c.expect;
    if (expected.refusal || expected.refused) {
      assert.notEqual(exported.status, 0, `the CLI gave credentials: ${exported.stdout}`);
      return;
    }
    assert.equal(exported.status, 0, exported.stderr);
    const credentials = JSON.parse(exported.stdout);
    const issuedSet = issued.find((s) => s.keyId === expected.keyId);
    const secret = expected.secret ?? STATIC_KEYS[expected.keyId] ?? issuedSet?.secret;
    const token = expected.token === ISSUED ? issuedSet?.token : expected.token;
    assert.deepEqual(
      {
        keyId: credentials.AccessKeyId,
        secret: credentials.SecretAccessKey,
        token: credentials.SessionToken ?? undefined,
        region: signed?.region,
        sts,
      },
      { keyId: expected.keyId, secret, token, region: expected.region, sts: expected.sts },
    );
  });
});
