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

export function startFaultServer(upstream) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [SERVER, '--upstream', upstream], { stdio: ['ignore', 'pipe', 'inherit'] });
    let seen = '';
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`fault server exited with ${code}`)));
    child.stdout.on('data', (d) => {
      seen += d;
      const m = /^PORT (\d+)\n/.exec(seen);
      if (!m) return;
      child.stdout.removeAllListeners('data');
      child.stdout.resume();
      const url = `http://127.0.0.1:${m[1]}`;
      const control = async (method, path, body) => {
        const res = await fetch(`${url}/__fault/${path}`, { method, body: body && JSON.stringify(body) });
        if (!res.ok) throw new Error(`fault server ${path}: ${res.status}`);
        return res.json();
      };
      resolve({
        url,
        addRules: (rules) => control('POST', 'rules', rules),
        log: () => control('GET', 'log'),
        // A server that a "die" rule has ended is stopped already.
        stop: () =>
          new Promise((done) => {
            if (child.exitCode !== null || child.signalCode !== null) {
              done();
              return;
            }
            child.removeAllListeners('exit');
            child.on('exit', () => done());
            child.kill('SIGTERM');
          }),
      });
    });
  });
}
