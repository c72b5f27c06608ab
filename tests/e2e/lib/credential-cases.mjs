// Set-ups of the default credential chain as a new user writes them: shared files, environment
// and the chosen profile, each with the identity that must reach DynamoDB (key id, session token,
// region) and the STS calls on the way, or the refusal. The AWS CLI is the reference: where it
// does otherwise, `cli` says what it does instead (a refusal where Quorlet reads sensibly, or the
// instance role where Quorlet refuses rather than sign as another identity).
//
// Texts may hold "{dir}", the case's own directory (also its HOME). Every case has instance
// metadata reachable, serving the role "quorlet-test-role" (IMDSv2 unless `aws` says otherwise),
// and an STS that issues to each role the key id roleKeyId(role ARN). `aws` holds settings and
// fail rules of the fake endpoints for the case alone (see configureFor).
import fs from 'node:fs';
import path from 'node:path';
import { roleKeyId } from './aws-endpoints.mjs';
import { REGION, SOURCE_KEY } from './ddb.mjs';

// Static keys of the cases: key id -> secret. The fake endpoints accept them as signers.
export const STATIC_KEYS = {};

// The two lines of a static key pair named `name` (key id AKIA + NAME in capitals).
function keys(name) {
  const keyId = `AKIA${name.toUpperCase().replace(/[^A-Z0-9]/g, '')}`;
  STATIC_KEYS[keyId] = `zq9-secret-${name}`;
  return `aws_access_key_id = ${keyId}\naws_secret_access_key = zq9-secret-${name}\n`;
}
// The key id alone (its secret, zq9-secret-NAME, registered all the same).
function key(name) {
  keys(name);
  return `AKIA${name.toUpperCase().replace(/[^A-Z0-9]/g, '')}`;
}

// What the fake endpoints hand out: a set the chain got from them carries the session token
// they issued with that key id.
export const ISSUED = Symbol('issued');
export const INSTANCE = roleKeyId('instance:quorlet-test-role');
export const CONTAINER = roleKeyId('container');

const role = (name, account = '111122223333') => `arn:aws:iam::${account}:role/${name}`;
const POD_ROLE = role('pod');
const POD_JWT = 'zq9-pod-service-account-jwt';
const irsa = { AWS_ROLE_ARN: POD_ROLE, AWS_WEB_IDENTITY_TOKEN_FILE: '{dir}/pod-jwt' };
const envKeys = { AWS_ACCESS_KEY_ID: 'AKIAENVIRONMENT', AWS_SECRET_ACCESS_KEY: 'zq9-secret-environment' };
STATIC_KEYS.AKIAENVIRONMENT = 'zq9-secret-environment';
STATIC_KEYS.AKIATWICE = 'zq9-secret-twice';

const assumed = (roleArn, signer) => ['AssumeRole', roleArn, signer];
const webIdentity = (roleArn, token = POD_JWT) => ['AssumeRoleWithWebIdentity', roleArn, token];
const viaRole = (roleArn, sts, region = 'us-east-1') => ({ keyId: roleKeyId(roleArn), token: ISSUED, region, sts });
const instanceRole = { keyId: INSTANCE, token: ISSUED, region: 'us-east-1', sts: [] };

// A time an hour from now as `aws configure export-credentials --format process` writes it.
function inAnHour() {
  return new Date(Date.now() + 3600_000).toISOString().replace(/\.\d+Z$/, '+00:00');
}

export const CASES = [
  // The environment.
  {
    name: 'environment keys',
    env: envKeys,
    expect: { keyId: 'AKIAENVIRONMENT', region: 'us-east-1', sts: [] },
  },
  {
    name: 'environment keys with AWS_SESSION_TOKEN',
    env: { ...envKeys, AWS_SESSION_TOKEN: 'zq9-env-session' },
    expect: { keyId: 'AKIAENVIRONMENT', token: 'zq9-env-session', region: 'us-east-1', sts: [] },
  },
  {
    name: 'AWS_SECURITY_TOKEN wins over AWS_SESSION_TOKEN',
    env: { ...envKeys, AWS_SECURITY_TOKEN: 'zq9-env-legacy', AWS_SESSION_TOKEN: 'zq9-env-session' },
    expect: { keyId: 'AKIAENVIRONMENT', token: 'zq9-env-legacy', region: 'us-east-1', sts: [] },
  },
  {
    name: 'AWS_SECURITY_TOKEN alone',
    env: { ...envKeys, AWS_SECURITY_TOKEN: 'zq9-env-legacy' },
    expect: { keyId: 'AKIAENVIRONMENT', token: 'zq9-env-legacy', region: 'us-east-1', sts: [] },
  },
  {
    name: 'region from AWS_DEFAULT_REGION',
    env: { ...envKeys, AWS_REGION: undefined, AWS_DEFAULT_REGION: 'eu-west-2' },
    expect: { keyId: 'AKIAENVIRONMENT', region: 'eu-west-2', sts: [] },
  },
  {
    name: 'the environment web identity (EKS service account)',
    env: irsa,
    expect: viaRole(POD_ROLE, [webIdentity(POD_ROLE)]),
  },
  // Static keys in the shared files.
  {
    name: 'keys of the default profile in the credentials file',
    credentials: `[default]\n${keys('file-default')}`,
    expect: { keyId: key('file-default'), region: 'us-east-1', sts: [] },
  },
  {
    name: 'keys and token in the config file, region of the profile',
    config: `[profile dev]\nregion = eu-west-2\n${keys('config-dev')}aws_session_token = zq9-config-token\n`,
    env: { AWS_PROFILE: 'dev', AWS_REGION: undefined },
    expect: { keyId: key('config-dev'), token: 'zq9-config-token', region: 'eu-west-2', sts: [] },
  },
  {
    name: 'aws_security_token in the credentials file wins over aws_session_token',
    credentials: `[default]\n${keys('legacy-file')}aws_session_token = zq9-file-new\naws_security_token = zq9-file-legacy\n`,
    expect: { keyId: key('legacy-file'), token: 'zq9-file-legacy', region: 'us-east-1', sts: [] },
  },
  {
    name: "keys of the credentials file never take the config file's token",
    config: '[default]\naws_session_token = zq9-config-only-token\n',
    credentials: `[default]\n${keys('no-token')}`,
    expect: { keyId: key('no-token'), region: 'us-east-1', sts: [] },
  },
  {
    name: 'keys indented alike under the section header',
    credentials: `[default]\n  ${keys('indented').replace('\n', '\n  ')}`,
    expect: { keyId: key('indented'), region: 'us-east-1', sts: [] },
  },
  // A profile chosen by name.
  {
    name: 'the configured profile wins over the environment keys',
    credentials: `[dev]\n${keys('dev')}`,
    env: envKeys,
    profile: 'dev',
    expect: { keyId: key('dev'), region: 'us-east-1', sts: [] },
  },
  {
    name: 'the configured profile wins over the environment web identity',
    credentials: `[dev]\n${keys('dev-web')}`,
    env: irsa,
    profile: 'dev',
    expect: { keyId: key('dev-web'), region: 'us-east-1', sts: [] },
  },
  {
    name: 'AWS_PROFILE does not beat the environment keys',
    credentials: `[dev]\n${keys('dev-env')}`,
    env: { ...envKeys, AWS_PROFILE: 'dev' },
    expect: { keyId: 'AKIAENVIRONMENT', region: 'us-east-1', sts: [] },
  },
  {
    name: 'AWS_PROFILE naming a missing profile refuses, keys in the environment or not',
    env: { ...envKeys, AWS_PROFILE: 'gone' },
    expect: { refusal: 'profile gone: not found in {dir}/credentials or {dir}/config' },
  },
  {
    name: 'AWS_DEFAULT_PROFILE names the profile, and its region',
    config: '[profile old]\nregion = eu-west-2\n',
    credentials: `[old]\n${keys('old-name')}[default]\n${keys('not-old')}`,
    env: { AWS_DEFAULT_PROFILE: 'old', AWS_REGION: undefined },
    expect: { keyId: key('old-name'), region: 'eu-west-2', sts: [] },
  },
  {
    name: 'AWS_PROFILE wins over AWS_DEFAULT_PROFILE',
    credentials: `[old]\n${keys('old-loses')}[dev]\n${keys('dev-wins')}`,
    env: { AWS_PROFILE: 'dev', AWS_DEFAULT_PROFILE: 'old' },
    expect: { keyId: key('dev-wins'), region: 'us-east-1', sts: [] },
  },
  {
    name: 'AWS_DEFAULT_PROFILE naming a missing profile refuses',
    credentials: `[default]\n${keys('default-not-taken')}`,
    env: { AWS_DEFAULT_PROFILE: 'gone' },
    expect: { refusal: 'profile gone: not found in {dir}/credentials or {dir}/config' },
  },
  {
    name: 'a configured profile without credentials refuses rather than use the instance role',
    config: '[profile dev]\nregion = eu-west-1\n',
    profile: 'dev',
    expect: {
      refusal:
        'profile dev: has no credentials in {dir}/credentials or {dir}/config (none of aws_access_key_id, ' +
        'role_arn, web_identity_token_file, credential_process)',
    },
    cli: instanceRole,
  },
  {
    name: 'no profile anywhere: the instance role',
    expect: instanceRole,
  },
  ...[403, 404, 405].map((status) => ({
    name: `instance metadata without IMDSv2 (the token request answers ${status}): IMDSv1`,
    aws: { settings: { imdsVersion1: true }, rules: [{ route: 'imds-token', action: 'respond', status }] },
    expect: instanceRole,
  })),
  {
    name: 'instance metadata refusing the token and every request without one',
    aws: { rules: [{ route: 'imds-token', action: 'respond', status: 403 }] },
    expect: { refusal: 'instance metadata: the role request answered HTTP 401' },
  },
  {
    name: 'the container endpoint before the instance role',
    env: { AWS_CONTAINER_CREDENTIALS_FULL_URI: '{aws}/container/creds' },
    expect: { keyId: CONTAINER, token: ISSUED, region: 'us-east-1', sts: [] },
  },
  // Roles.
  {
    name: 'a role assumed with the keys of another profile',
    config: `[profile app]\nrole_arn = ${role('app')}\nsource_profile = base\n`,
    credentials: `[base]\n${keys('base')}`,
    profile: 'app',
    expect: viaRole(role('app'), [assumed(role('app'), key('base'))]),
  },
  {
    name: 'a role signed with its own keys (source_profile names itself)',
    config: `[profile self]\nrole_arn = ${role('self')}\nsource_profile = self\n${keys('self')}`,
    env: { AWS_PROFILE: 'self' },
    expect: viaRole(role('self'), [assumed(role('self'), key('self'))]),
  },
  {
    name: 'two hops: each role signs the next',
    config:
      `[profile app]\nrole_arn = ${role('app2', '222233334444')}\nsource_profile = mid\n` +
      `[profile mid]\nrole_arn = ${role('mid')}\nsource_profile = base\n`,
    credentials: `[base]\n${keys('base-two')}`,
    profile: 'app',
    expect: viaRole(role('app2', '222233334444'), [
      assumed(role('mid'), key('base-two')),
      assumed(role('app2', '222233334444'), roleKeyId(role('mid'))),
    ]),
  },
  {
    name: 'a source with keys of its own signs with them though it has a role (a -> b -> a is no loop)',
    config:
      `[profile a]\nrole_arn = ${role('a')}\nsource_profile = b\n` +
      `[profile b]\nrole_arn = ${role('b')}\nsource_profile = a\n${keys('b')}`,
    profile: 'a',
    expect: viaRole(role('a'), [assumed(role('a'), key('b'))]),
  },
  {
    name: 'a source with keys and a role of its own: one AssumeRole',
    config:
      `[profile a]\nrole_arn = ${role('a1')}\nsource_profile = b\n` +
      `[profile b]\nrole_arn = ${role('b1')}\nsource_profile = c\n[profile c]\n${keys('c')}`,
    credentials: `[b]\n${keys('b1')}`,
    profile: 'a',
    expect: viaRole(role('a1'), [assumed(role('a1'), key('b1'))]),
  },
  {
    name: 'a role assumed with a web identity profile, over the environment web identity (EKS cross-account)',
    config:
      `[profile cross]\nrole_arn = ${role('cross', '999988887777')}\nsource_profile = pod\n` +
      `[profile pod]\nrole_arn = ${POD_ROLE}\nweb_identity_token_file = {dir}/pod-jwt\n`,
    env: { ...irsa, AWS_PROFILE: 'cross' },
    expect: viaRole(role('cross', '999988887777'), [
      webIdentity(POD_ROLE),
      assumed(role('cross', '999988887777'), roleKeyId(POD_ROLE)),
    ]),
  },
  {
    name: 'the same cross-account role chosen in the configuration',
    config:
      `[profile cross]\nrole_arn = ${role('cross2', '999988887777')}\nsource_profile = pod\n` +
      `[profile pod]\nrole_arn = ${POD_ROLE}\nweb_identity_token_file = {dir}/pod-jwt\n`,
    env: irsa,
    profile: 'cross',
    expect: viaRole(role('cross2', '999988887777'), [
      webIdentity(POD_ROLE),
      assumed(role('cross2', '999988887777'), roleKeyId(POD_ROLE)),
    ]),
  },
  {
    name: 'web identity of a profile',
    config: `[profile web]\nrole_arn = ${role('web')}\nweb_identity_token_file = {dir}/pod-jwt\n`,
    env: { AWS_PROFILE: 'web' },
    expect: viaRole(role('web'), [webIdentity(role('web'))]),
  },
  {
    name: 'a source_profile loop is refused',
    config:
      `[profile a]\nrole_arn = ${role('a')}\nsource_profile = b\n` +
      `[profile b]\nrole_arn = ${role('b')}\nsource_profile = a\n`,
    profile: 'a',
    expect: { refusal: 'profile a: source_profile loop: a -> b -> a' },
  },
  {
    name: 'a missing source profile is refused',
    config: `[profile a]\nrole_arn = ${role('a')}\nsource_profile = nowhere\n`,
    profile: 'a',
    expect: { refusal: 'profile a: source profile nowhere not found (source_profile of profile a)' },
  },
  {
    name: 'mfa_serial is refused',
    config: `[profile a]\nrole_arn = ${role('a')}\nsource_profile = base\nmfa_serial = arn:aws:iam::1:mfa/me\n`,
    credentials: `[base]\n${keys('base-mfa')}`,
    profile: 'a',
    expect: { refusal: 'profile a: role_arn with mfa_serial needs a one-time code, which a batch run cannot ask for' },
  },
  // Roles assumed with the credentials of another source of the chain.
  {
    name: 'a role assumed with the instance role (credential_source = Ec2InstanceMetadata)',
    config: `[profile a]\nrole_arn = ${role('from-instance')}\ncredential_source = Ec2InstanceMetadata\n`,
    profile: 'a',
    expect: viaRole(role('from-instance'), [assumed(role('from-instance'), INSTANCE)]),
  },
  {
    name: 'a role assumed with the task role (credential_source = EcsContainer)',
    config: `[profile a]\nrole_arn = ${role('from-task')}\ncredential_source = EcsContainer\n`,
    env: { AWS_CONTAINER_CREDENTIALS_FULL_URI: '{aws}/container/creds' },
    profile: 'a',
    expect: viaRole(role('from-task'), [assumed(role('from-task'), CONTAINER)]),
  },
  {
    name: 'a role assumed with the environment keys (credential_source = Environment)',
    config: `[profile a]\nrole_arn = ${role('from-env')}\ncredential_source = Environment\n`,
    env: envKeys,
    profile: 'a',
    expect: viaRole(role('from-env'), [assumed(role('from-env'), 'AKIAENVIRONMENT')]),
  },
  {
    name: 'a credential_source role named by AWS_PROFILE: the environment keys come first',
    config: `[profile a]\nrole_arn = ${role('from-env2')}\ncredential_source = Environment\n`,
    env: { ...envKeys, AWS_PROFILE: 'a' },
    expect: { keyId: 'AKIAENVIRONMENT', region: 'us-east-1', sts: [] },
  },
  {
    name: 'a source profile whose role is assumed with the instance role',
    config:
      `[profile app]\nrole_arn = ${role('app3', '222233334444')}\nsource_profile = hop\n` +
      `[profile hop]\nrole_arn = ${role('hop')}\ncredential_source = Ec2InstanceMetadata\n`,
    profile: 'app',
    expect: viaRole(role('app3', '222233334444'), [
      assumed(role('hop'), INSTANCE),
      assumed(role('app3', '222233334444'), roleKeyId(role('hop'))),
    ]),
  },
  {
    name: 'credential_source = Environment without keys there is refused',
    config: `[profile a]\nrole_arn = ${role('from-env3')}\ncredential_source = Environment\n`,
    profile: 'a',
    expect: { refusal: 'profile a: credential_source Environment has no credentials (environment not set)' },
  },
  {
    name: 'credential_source beside source_profile is refused',
    config: `[profile a]\nrole_arn = ${role('both')}\nsource_profile = base\ncredential_source = Ec2InstanceMetadata\n`,
    credentials: `[base]\n${keys('base-both')}`,
    profile: 'a',
    expect: { refusal: 'profile a: role_arn has both source_profile and credential_source; keep one' },
  },
  {
    name: 'a credential_source the AWS CLI does not know is refused',
    config: `[profile a]\nrole_arn = ${role('odd')}\ncredential_source = Ec2Instance\n`,
    profile: 'a',
    expect: {
      refusal: 'profile a: credential_source Ec2Instance is not one of Environment, EcsContainer, Ec2InstanceMetadata',
    },
  },
  // Unsupported and broken profiles: refused, never the instance role.
  {
    name: 'an SSO profile',
    config:
      '[profile corp]\nsso_session = corp\nsso_account_id = 111122223333\nsso_role_name = ReadOnly\n' +
      '[sso-session corp]\nsso_start_url = https://corp.awsapps.com/start\nsso_region = eu-west-1\n',
    profile: 'corp',
    expect: {
      refusal:
        'profile corp: SSO profiles are not supported (corp sets sso_session); use a profile with ' +
        'credential_process = aws configure export-credentials --profile corp --format process',
    },
  },
  {
    name: 'a profile with SSO settings but no account (the CLI takes the instance role)',
    config: '[profile corp]\nsso_start_url = https://corp.awsapps.com/start\nsso_region = eu-west-1\n',
    env: { AWS_PROFILE: 'corp' },
    expect: {
      refusal:
        'profile corp: SSO profiles are not supported (corp sets sso_start_url); use a profile with ' +
        'credential_process = aws configure export-credentials --profile corp --format process',
    },
    cli: instanceRole,
  },
  {
    name: 'a secret indented under the key id',
    credentials: `[dev]\naws_access_key_id = ${key('lost')}\n  aws_secret_access_key = zq9-secret-lost\n`,
    profile: 'dev',
    expect: {
      refusal:
        'profile dev: {dir}/credentials line 3 is indented, so it continues the value of aws_access_key_id ' +
        '(line 2) as the AWS CLI reads it; unindent it',
    },
  },
  {
    name: 'keys indented under the region (the CLI takes the instance role)',
    config: `[profile dev]\nregion = eu-west-1\n  ${keys('hidden').replace('\n', '\n  ')}`,
    env: { AWS_PROFILE: 'dev' },
    expect: {
      refusal:
        'profile dev: {dir}/config line 3 is indented, so it continues the value of region (line 2) as the ' +
        'AWS CLI reads it; unindent it',
    },
    cli: instanceRole,
  },
  // credential_process.
  {
    name: 'credential_process output as export-credentials writes it',
    config: '[profile helper]\ncredential_process = cat {dir}/process.json\n',
    files: () => ({
      'process.json': JSON.stringify(
        { Version: 1, AccessKeyId: key('process'), SecretAccessKey: 'zq9-secret-process', SessionToken: 'zq9-process-token', Expiration: inAnHour() },
        null,
        2,
      ),
    }),
    profile: 'helper',
    expect: { keyId: key('process'), token: 'zq9-process-token', region: 'us-east-1', sts: [] },
  },
  {
    name: 'credential_process output with Version 1.0 and a null SessionToken',
    config: '[profile helper]\ncredential_process = cat {dir}/process.json\n',
    files: () => ({
      'process.json': `{"Version": 1.0, "AccessKeyId": "${key('process-null')}", "SecretAccessKey": "zq9-secret-process-null", "SessionToken": null, "Expiration": "${inAnHour().replace('+00:00', '.123+00:00')}"}`,
    }),
    profile: 'helper',
    expect: { keyId: key('process-null'), region: 'us-east-1', sts: [] },
  },
  {
    name: 'a failing credential_process',
    config: '[profile helper]\ncredential_process = false\n',
    profile: 'helper',
    expect: { refusal: 'profile helper: credential_process exited with status 1' },
  },
  // Where Quorlet reads more sensibly than the CLI.
  {
    name: 'a comment after a value is not part of it',
    credentials: `[default]\naws_access_key_id = ${key('commented')} # rotated in May\naws_secret_access_key = zq9-secret-commented\n`,
    expect: { keyId: key('commented'), region: 'us-east-1', sts: [] },
    cli: { keyId: `${key('commented')} # rotated in May`, secret: 'zq9-secret-commented', region: 'us-east-1', sts: [] },
  },
  {
    name: 'a file that opens with a UTF-8 byte order mark',
    credentials: `\ufeff[default]\n${keys('bom')}`,
    expect: { keyId: key('bom'), region: 'us-east-1', sts: [] },
    cli: { refused: true },
  },
  {
    name: 'a section header with blanks inside its brackets',
    credentials: `[ default ]\n${keys('spaced')}`,
    expect: { keyId: key('spaced'), region: 'us-east-1', sts: [] },
    cli: instanceRole,
  },
  {
    name: 'a profile given twice in one file',
    credentials: `[default]\naws_access_key_id = ${key('twice')}\n[other]\nregion = eu-west-1\n[default]\naws_secret_access_key = zq9-secret-twice\n`,
    expect: { keyId: key('twice'), region: 'us-east-1', sts: [] },
    cli: { refused: true },
  },
  {
    name: 'a web identity token file with blanks around the token',
    env: { ...irsa, AWS_WEB_IDENTITY_TOKEN_FILE: '{dir}/pod-jwt-padded' },
    expect: viaRole(POD_ROLE, [webIdentity(POD_ROLE)]),
    cli: viaRole(POD_ROLE, [webIdentity(POD_ROLE, ` ${POD_JWT}\n`)]),
  },
];

// Sets the fake AWS endpoints up for case `c`: the settings every case shares, then the case's
// own (`aws.settings`, `aws.rules`).
export async function configureFor(aws, c) {
  await aws.configure({ roleKeyIds: true, accessKeys: STATIC_KEYS, dynamoAccount: { keyId: SOURCE_KEY, region: REGION } });
  if (c.aws?.settings) await aws.configure(c.aws.settings);
  if (c.aws?.rules) await aws.fail(c.aws.rules);
}

// Writes the case's files into `dir` and returns the environment it runs in: HOME and the shared
// files in `dir`, a region, instance metadata and STS at `awsUrl`, then the case's own variables
// (undefined ones removed).
export function materialise(c, dir, awsUrl) {
  const expand = (text) => text.replaceAll('{dir}', dir).replaceAll('{aws}', awsUrl);
  const files = {
    config: c.config ?? '',
    credentials: c.credentials ?? '',
    'pod-jwt': POD_JWT,
    'pod-jwt-padded': ` ${POD_JWT}\n`,
    ...(c.files?.() ?? {}),
  };
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), expand(text));
  const env = {
    HOME: dir,
    AWS_CONFIG_FILE: path.join(dir, 'config'),
    AWS_SHARED_CREDENTIALS_FILE: path.join(dir, 'credentials'),
    AWS_REGION: 'us-east-1',
    // With its slash: the AWS CLI appends "latest/..." to it as it is.
    AWS_EC2_METADATA_SERVICE_ENDPOINT: `${awsUrl}/`,
    AWS_ENDPOINT_URL_STS: `${awsUrl}/`,
  };
  for (const [name, value] of Object.entries(c.env ?? {})) {
    if (value === undefined) delete env[name];
    else env[name] = expand(value);
  }
  return { env, expand };
}

// Runs `work` over `items`, at most `limit` at a time, and resolves to the results in order.
export async function inParallel(items, limit, work) {
  const results = new Array(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const i = next++;
      results[i] = await work(items[i], i);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
  return results;
}

// The identity a run used, from the fake endpoints' log: the DynamoDB calls' key id, token and
// region (all alike, else an error), and the STS calls as [action, role ARN, signer or token].
export function observed(log, issued) {
  const dynamo = log.filter((e) => e.route === 'dynamodb');
  const identities = [...new Set(dynamo.map((e) => JSON.stringify([e.keyId, e.token ?? null, e.region, e.signature])))];
  const sts = log
    .filter((e) => e.route === 'sts')
    .map((e) => [e.action, e.roleArn, e.action === 'AssumeRoleWithWebIdentity' ? e.webIdentityToken : e.signer]);
  if (identities.length !== 1) return { identities, sts };
  const [keyId, token, region, signature] = JSON.parse(identities[0]);
  const tokenIssued = token !== null && issued.some((c) => c.keyId === keyId && c.token === token);
  return { keyId, token: tokenIssued ? ISSUED : token ?? undefined, region, signature, sts };
}
