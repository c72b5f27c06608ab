// Two runs started at the same moment on an output directory that does not exist yet: one runs,
// the other is refused at once and leaves no trace (no directory moved aside, none half made).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { runQuorlet } from './lib/binary.mjs';

// A DynamoDB endpoint that holds every request until opened, then says the table does not
// exist: the run that wins keeps its output directory while the other one starts.
const held = [];
let open = false;
const answer = (res) => {
  res.writeHead(400, { 'content-type': 'application/x-amz-json-1.0', 'x-amzn-RequestId': 'none-1' });
  res.end(JSON.stringify({ __type: 'com.amazonaws.dynamodb.v20120810#ResourceNotFoundException', message: 'Requested resource not found' }));
};
const server = http.createServer((req, res) => {
  req.resume();
  req.on('end', () => (open ? answer(res) : held.push(res)));
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const endpoint = `endpoint_url = "http://127.0.0.1:${server.address().port}"`;

const made = [];
after(async () => {
  for (const dir of made) fs.rmSync(dir, { recursive: true, force: true });
  server.closeAllConnections();
  await new Promise((resolve) => server.close(resolve));
});

const config = `diff_output_file = "out"

[source]
table = "src"
${endpoint}
access_key_id = "AKSOURCE"
secret_access_key = "source-secret"

[target]
table = "dst"
region = "us-east-1"
${endpoint}
access_key_id = "AKTARGET"
`;

const REFUSAL = /output directory\[out\] is in use by another run( \(pid \d+\))?\n$/;

test('two runs started together on a fresh output directory: one runs, the other leaves no trace', async () => {
  for (let round = 0; round < 20; round++) {
    const cwd = fs.mkdtempSync(path.join(os.tmpdir(), 'quorlet-outdir-'));
    made.push(cwd);
    fs.writeFileSync(path.join(cwd, 'config.toml'), config);
    open = false;
    const runs = [0, 1].map(() => runQuorlet({ cwd }));
    // The refused run ends on its own; then the other is let through.
    const refused = await Promise.race(runs.map((r, i) => r.then((result) => ({ result, i }))));
    open = true;
    for (const res of held.splice(0)) answer(res);
    const results = await Promise.all(runs);
    const winner = results[1 - refused.i];
    assert.equal(refused.result.status, 2, refused.result.stdout);
    assert.match(refused.result.stdout, REFUSAL);
    assert.equal(winner.status, 0, winner.stdout);
    assert.deepEqual(fs.readdirSync(cwd).sort(), ['config.toml', 'out'], `round ${round}`);
    assert.deepEqual(fs.readdirSync(path.join(cwd, 'out')), ['report.json']);
    JSON.parse(fs.readFileSync(path.join(cwd, 'out', 'report.json'), 'utf8'));
  }
});
