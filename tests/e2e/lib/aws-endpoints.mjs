// Drives the fake AWS credential endpoints (tests/fault/aws-endpoints.mjs), optionally in front of
// DynamoDB Local.
//
//   const aws = await startAwsEndpoints({ upstream: DDB_ENDPOINT, lifetime: 3 });
//   await aws.configure({ webIdentityToken: 'jwt-1', issuedKeyId: SOURCE_KEY });
//   await aws.fail([{ route: 'sts', times: 1, action: 'respond', status: 503 }]);
//   (await aws.counters()).expiredRejected
//   await aws.stop();
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import { fileURLToPath } from 'node:url';

const SERVER = fileURLToPath(new URL('../../fault/aws-endpoints.mjs', import.meta.url));

// The key id the endpoints issue for `role` under the roleKeyIds setting (a role ARN,
// "instance:NAME" or "container").
export function roleKeyId(role) {
  return `ASIA${crypto.createHash('sha256').update(role).digest('hex').slice(0, 16).toUpperCase()}`;
}

// `tls` ({ cert, key }: file paths) also makes the server an HTTPS proxy that answers every
// CONNECT itself (see the server's header).
export function startAwsEndpoints({ upstream, lifetime, tls } = {}) {
  const args = [SERVER];
  if (upstream) args.push('--upstream', upstream);
  if (lifetime !== undefined) args.push('--lifetime', String(lifetime));
  if (tls) args.push('--tls-cert', tls.cert, '--tls-key', tls.key);
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'inherit'] });
    let seen = '';
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`aws endpoints exited with ${code}`)));
    child.stdout.on('data', (d) => {
      seen += d;
      const m = /^PORT (\d+)\n/.exec(seen);
      if (!m) return;
      child.stdout.removeAllListeners('data');
      child.stdout.resume();
      const url = `http://127.0.0.1:${m[1]}`;
      const control = async (method, path, body) => {
        const res = await fetch(`${url}/__aws/${path}`, { method, body: body && JSON.stringify(body) });
        if (!res.ok) throw new Error(`aws endpoints ${path}: ${res.status}`);
        return res.json();
      };
      resolve({
        url,
        // The variables that point the AWS tools at this server, per credential source.
        env: {
          sts: { AWS_ENDPOINT_URL_STS: `${url}/` },
          container: { AWS_CONTAINER_CREDENTIALS_FULL_URI: `${url}/container/creds` },
          imds: { AWS_EC2_METADATA_SERVICE_ENDPOINT: url },
        },
        configure: (settings) => control('POST', 'config', settings),
        fail: (rules) => control('POST', 'fail', rules),
        counters: () => control('GET', 'counters'),
        log: () => control('GET', 'log'),
        issued: () => control('GET', 'issued'),
        reset: () => control('POST', 'reset'),
        stop: () =>
          new Promise((done) => {
            child.removeAllListeners('exit');
            child.on('exit', () => done());
            child.kill('SIGTERM');
          }),
      });
    });
  });
}
