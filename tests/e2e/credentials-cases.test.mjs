// The set-ups of lib/credential-cases.mjs through the real binary: for each, the identity whose
// signed calls reach DynamoDB (through the fake AWS endpoints, which check every signature and
// then hand the call to DynamoDB Local under one account) and the STS calls on the way, or the
// refusal, before any table is described. Secrets never show in what the run prints or reports.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createPair, dropPair, uniqueName, DDB_ENDPOINT } from './lib/ddb.mjs';
import { runCheck } from './lib/check.mjs';
import { startAwsEndpoints } from './lib/aws-endpoints.mjs';
import { CASES, STATIC_KEYS, materialise, inParallel, observed, configureFor } from './lib/credential-cases.mjs';

let table;
let scratch;
let outcomes;

before(async () => {
  table = uniqueName('creds_cases');
  const rows = [{ id: { S: 'a' }, n: { N: '1' } }, { id: { S: 'b' }, n: { N: '2' } }];
  await createPair({ name: table, pk: ['id', 'S'] }, rows, rows);
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'quorlet-cred-cases-'));
  // All cases at once, a few at a time; each test below then reads its own outcome.
  outcomes = await inParallel(CASES, 6, runCase);
});
after(async () => {
  fs.rmSync(scratch, { recursive: true, force: true });
  await dropPair(table);
});

// One case on endpoints of its own, so that their log is the case's alone.
async function runCase(c, i) {
  const aws = await startAwsEndpoints({ upstream: DDB_ENDPOINT });
  try {
    await configureFor(aws, c);
    const dir = fs.mkdtempSync(path.join(scratch, `case-${i}-`));
    const { env, expand } = materialise(c, dir, aws.url);
    const source = {
      access_key_id: undefined,
      secret_access_key: undefined,
      credential_source: 'default_chain',
      endpoint_url: aws.url,
      region: undefined,
      profile: c.profile,
    };
    const run = await runCheck({ sourceTable: table, source }, { env });
    const issued = await aws.issued();
    return { run, seen: observed(await aws.log(), issued), issued, expand };
  } finally {
    await aws.stop();
  }
}

const SECRETS = [...Object.values(STATIC_KEYS), 'zq9-pod-service-account-jwt', 'zq9-process-token'];

CASES.forEach((c, i) => {
  test(c.name, () => {
    const { run, seen, issued, expand } = outcomes[i];
    const printed = run.stdout + run.stderr + (run.report?.text ?? '');
    for (const secret of [...SECRETS, ...issued.flatMap((s) => [s.secret, s.token])]) {
      assert.equal(printed.includes(secret), false, `the run shows the secret ${secret}`);
    }
    if (c.expect.refusal) {
      assert.equal(run.status, 2, run.stdout + run.stderr);
      assert.equal(run.stderr, `create source dynamodb session failed[${expand(c.expect.refusal)}]\n`);
      assert.deepEqual(seen.identities, [], 'DynamoDB was called');
      return;
    }
    assert.equal(run.status, 0, run.stdout + run.stderr);
    const { keyId, token, region, sts } = c.expect;
    assert.deepEqual(seen, { keyId, token, region, signature: 'valid', sts });
  });
});
