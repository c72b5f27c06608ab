// Drives the fault-injecting endpoint (tests/fault/server.mjs) in front of DynamoDB Local.
//
//   const fault = await startFaultServer(DDB_ENDPOINT);
//   await fault.addRules([{ op: 'Scan', action: 'respond', status: 500, ... }]);
//   (await fault.log()).filter((r) => r.op === 'Scan')
//   await fault.stop();
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const SERVER = fileURLToPath(new URL('../../fault/server.mjs', import.meta.url));

export const FAULT_REQUEST_ID = 'fault-1';

// The answer of a DynamoDB error of `type` with `message`, for a "respond" rule.
export function errorAnswer(status, type, message) {
  return {
    action: 'respond',
    status,
    headers: { 'x-amzn-RequestId': FAULT_REQUEST_ID },
    body: { __type: `com.amazonaws.dynamodb.v20120810#${type}`, message },
  };
}

// Starts a loopback server script of tests/fault in front of `upstream` and resolves, once it has
// said its port, to { url, control(method, path, body), stop() }: `control` talks to its control
// API under /`prefix`/, and `stop` ends it (at once when it has ended already).
export function startLoopbackServer(script, upstream, { name, prefix }) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [script, '--upstream', upstream], { stdio: ['ignore', 'pipe', 'inherit'] });
    let seen = '';
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`${name} exited with ${code}`)));
    child.stdout.on('data', (d) => {
      seen += d;
      const m = /^PORT (\d+)\n/.exec(seen);
      if (!m) return;
      child.stdout.removeAllListeners('data');
      child.stdout.resume();
      const url = `http://127.0.0.1:${m[1]}`;
      const control = async (method, path, body) => {
        const res = await fetch(`${url}/${prefix}/${path}`, { method, body: body === undefined ? undefined : JSON.stringify(body) });
        if (!res.ok) throw new Error(`${name} ${path}: ${res.status} ${await res.text()}`);
        return res.json();
      };
      const stop = () =>
        new Promise((done) => {
          if (child.exitCode !== null || child.signalCode !== null) {
            done();
            return;
          }
          child.removeAllListeners('exit');
          child.on('exit', () => done());
          child.kill('SIGTERM');
        });
      resolve({ url, control, stop });
    });
  });
}

export async function startFaultServer(upstream) {
  const { url, control, stop } = await startLoopbackServer(SERVER, upstream, { name: 'fault server', prefix: '__fault' });
  return {
    url,
    addRules: (rules) => control('POST', 'rules', rules),
    log: () => control('GET', 'log'),
    // A server that a "die" rule has ended is stopped already.
    stop,
  };
}
