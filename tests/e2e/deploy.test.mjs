// The deployment recipes (deploy/kubernetes, deploy/aws-batch): every manifest parses as YAML,
// the fields that make the recipe work agree with each other and with the image
// (deploy/Dockerfile), and the workers' and the merge's commands, run here against a stand-in
// quorlet and the real quorlet-merge, lay out and merge the reports as the recipe says.
// tests/install runs the same recipes in containers of the real image.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseAllDocuments } from 'yaml';

const SOURCE_DIR = process.env.QUORLET_SOURCE_DIR;
const MERGE_BIN = process.env.QUORLET_MERGE_BIN;
if (!SOURCE_DIR || !MERGE_BIN) throw new Error('QUORLET_SOURCE_DIR and QUORLET_MERGE_BIN must be set (run through ctest)');
const K8S = path.join(SOURCE_DIR, 'deploy/kubernetes');
const BATCH = path.join(SOURCE_DIR, 'deploy/aws-batch');
const DOCKERFILE = path.join(SOURCE_DIR, 'deploy/Dockerfile');

const made = [];
after(() => {
  for (const dir of made) fs.rmSync(dir, { recursive: true, force: true });
});
function tempDir() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorlet-deploy-'));
  made.push(dir);
  return dir;
}

// Every document of a YAML file, refusing any parse error or warning.
function documents(file) {
  const docs = parseAllDocuments(fs.readFileSync(file, 'utf8'), { prettyErrors: true });
  for (const d of docs) {
    assert.deepEqual([...d.errors, ...d.warnings].map(String), [], file);
  }
  return docs.map((d) => d.toJS());
}
const one = (file) => {
  const docs = documents(file);
  assert.equal(docs.length, 1, file);
  return docs[0];
};

// A top-level integer or text key of a TOML text.
function tomlValue(text, key) {
  const top = text.split(/^\[/m)[0];
  const m = new RegExp(`^${key}\\s*=\\s*(.+?)\\s*$`, 'm').exec(top);
  return m ? JSON.parse(m[1]) : undefined;
}

// A stand-in for quorlet: writes the clean report of the worker that the environment names,
// where the configuration given with -c puts it, as a worker of a sliced check would.
function fakeQuorlet(binDir) {
  const script = `#!/usr/bin/env node
const fs = require('node:fs');
const args = process.argv.slice(2);
if (args.length !== 2 || args[0] !== '-c') { console.error('usage: quorlet -c FILE'); process.exit(1); }
const text = fs.readFileSync(args[1], 'utf8');
const get = (key, dflt) => { const m = new RegExp('^' + key + '\\\\s*=\\\\s*(.+?)\\\\s*$', 'm').exec(text.split(/^\\[/m)[0]); return m ? JSON.parse(m[1]) : dflt; };
const env = process.env;
const index = Number(env.JOB_COMPLETION_INDEX ?? env.AWS_BATCH_JOB_ARRAY_INDEX ?? 0);
const count = get('worker_count', 1);
const dir = get('diff_output_file', 'quorlet-diff');
fs.mkdirSync(dir, { recursive: true });
const meta = { schema_version: '1', start_time: '2026-12-15T10:00:00Z', check_mode: 'source', worker_count: count, worker_index: index, total_segments: count };
const summary = { ts: '2026-12-15T10:05:00Z', type: 'table_summary', table: 'orders', base: 'source', peer: 'target', summary: { compared: 10 + index, diff: 0, missing: 0, error: 0 } };
fs.writeFileSync(dir + '/' + get('diff_output_json', 'report.json'), '{"meta":' + JSON.stringify(meta) + ',"records":[\\n' + JSON.stringify(summary) + '\\n]}\\n');
`;
  fs.writeFileSync(path.join(binDir, 'quorlet'), script, { mode: 0o755 });
  fs.symlinkSync(MERGE_BIN, path.join(binDir, 'quorlet-merge'));
}

// The ENTRYPOINT of a build target of the Dockerfile (the last stage by default), following
// the stages it is built FROM.
function entrypoint(target) {
  const stages = [];
  for (const line of fs.readFileSync(DOCKERFILE, 'utf8').split('\n')) {
    const from = /^FROM\s+(\S+)(?:\s+AS\s+(\S+))?\s*$/i.exec(line);
    if (from) stages.push({ base: from[1], name: from[2], entrypoint: undefined });
    const ep = /^ENTRYPOINT\s+(.*)$/.exec(line);
    if (ep) stages.at(-1).entrypoint = JSON.parse(ep[1]);
  }
  let stage = target === undefined ? stages.at(-1) : stages.find((s) => s.name === target);
  assert.ok(stage, `no stage ${target} in ${DOCKERFILE}`);
  while (stage.entrypoint === undefined) {
    stage = stages.find((s) => s.name === stage.base);
    assert.ok(stage, `no ENTRYPOINT for target ${target ?? '(default)'}`);
  }
  return stage.entrypoint;
}

// The repository and the tag of an image name.
function imageTag(image) {
  const m = /^(.+):([^:/]+)$/.exec(image);
  assert.ok(m, `image without a tag: ${image}`);
  return { repository: m[1], tag: m[2] };
}

function sh(script, env) {
  const r = spawnSync('/bin/sh', ['-c', script], { env: { PATH: process.env.PATH, ...env }, encoding: 'utf8' });
  return { status: r.status, stdout: r.stdout, stderr: r.stderr };
}

// Runs `workers` workers (runWorker(i, PATH, relocate)) and then the merge script with the
// mounts moved as `mounts` says, and returns the merge's outcome.
function runRecipe({ runWorker, mergeScript, mounts, env, workers }) {
  const binDir = tempDir();
  fakeQuorlet(binDir);
  const relocate = (script) => mounts.reduce((s, [from, to]) => s.replaceAll(from, to), script);
  const PATH = `${binDir}:${process.env.PATH}`;
  for (let i = 0; i < workers; i++) {
    const r = runWorker(i, PATH, relocate);
    assert.equal(r.status, 0, `worker ${i}: ${r.stderr}`);
  }
  return sh(relocate(mergeScript), { ...env, PATH });
}

// A shell script worker, given its index in `indexVariable`.
const scriptWorker = (script, env, indexVariable) => (i, PATH, relocate) =>
  sh(relocate(script), { ...env, PATH, [indexVariable]: String(i) });

const envOf = (container) => Object.fromEntries((container.env ?? container.environment ?? []).map((e) => [e.name, e.value]));

test('Kubernetes: an Indexed Job of worker_count workers, and a merge Job over their reports', () => {
  const files = fs.readdirSync(K8S).filter((f) => f.endsWith('.yaml')).sort();
  assert.deepEqual(files, ['configmap.yaml', 'kustomization.yaml', 'merge-job.yaml', 'reports-pvc.yaml', 'serviceaccount.yaml', 'worker-job.yaml']);
  const [configMap, kustomization, mergeJob, pvc, account, workerJob] = files.map((f) => one(path.join(K8S, f)));

  // Everything but the merge Job is applied at once; the merge waits for the workers.
  assert.deepEqual([...kustomization.resources].sort(), files.filter((f) => !['kustomization.yaml', 'merge-job.yaml'].includes(f)));

  const config = configMap.data['config.toml'];
  const workerCount = tomlValue(config, 'worker_count');
  assert.ok(Number.isInteger(workerCount) && workerCount > 1, `worker_count ${workerCount}`);
  assert.equal(tomlValue(config, 'worker_index'), undefined, 'worker_index comes from JOB_COMPLETION_INDEX');
  assert.equal(tomlValue(config, 'resume'), true);
  assert.equal(config.match(/^credential_source = "default_chain"$/gm)?.length, 2, 'both sides use the credential chain');
  assert.doesNotMatch(config, /access_key_id|secret_access_key/);

  assert.equal(workerJob.kind, 'Job');
  assert.equal(workerJob.apiVersion, 'batch/v1');
  assert.equal(workerJob.spec.completionMode, 'Indexed');
  assert.equal(workerJob.spec.completions, workerCount);
  assert.equal(workerJob.spec.parallelism, workerCount);
  const pod = workerJob.spec.template.spec;
  assert.equal(pod.restartPolicy, 'Never');
  assert.equal(pod.serviceAccountName, account.metadata.name);
  assert.equal(account.kind, 'ServiceAccount');
  const [worker] = pod.containers;
  assert.equal(worker.name, workerJob.spec.podFailurePolicy.rules.find((r) => r.onExitCodes).onExitCodes.containerName);
  const volumes = Object.fromEntries(pod.volumes.map((v) => [v.name, v]));
  const mounts = Object.fromEntries(worker.volumeMounts.map((m) => [m.name, m]));
  const configVolume = Object.keys(mounts).find((n) => volumes[n].configMap);
  assert.equal(volumes[configVolume].configMap.name, configMap.metadata.name);
  const reportsVolume = Object.keys(mounts).find((n) => volumes[n].persistentVolumeClaim);
  assert.equal(volumes[reportsVolume].persistentVolumeClaim.claimName, pvc.metadata.name);
  assert.deepEqual(pvc.spec.accessModes, ['ReadWriteMany']);
  // The worker runs the image's entrypoint in its own folder of the volume.
  assert.equal(worker.command, undefined, 'the worker runs the image\'s entrypoint');
  assert.deepEqual(entrypoint(), ['quorlet']);
  assert.equal(worker.workingDir, mounts[reportsVolume].mountPath);
  assert.match(mounts[reportsVolume].subPathExpr, /\$\(JOB_COMPLETION_INDEX\)/);

  const mergePod = mergeJob.spec.template.spec;
  const [merge] = mergePod.containers;
  assert.equal(mergeJob.kind, 'Job');
  assert.equal(mergePod.restartPolicy, 'Never');
  assert.equal(mergePod.volumes.find((v) => v.persistentVolumeClaim).persistentVolumeClaim.claimName, pvc.metadata.name);
  assert.equal(merge.volumeMounts[0].subPathExpr, undefined, 'the merge sees the whole volume');
  assert.equal(merge.image, worker.image);
  assert.deepEqual(envOf(merge), envOf(worker));
  assert.deepEqual(merge.command, ['/bin/sh', '-c']);
  assert.match(merge.args[0], /exec quorlet-merge -o merged-report\.json worker-\*\/quorlet-diff\/report\.json/);

  // The commands themselves: each worker's report lands where the merge looks for it. A pod's
  // reports mount is its folder of the volume, named by subPathExpr, which the kubelet makes.
  const root = tempDir();
  const configDir = tempDir();
  fs.writeFileSync(path.join(configDir, 'config.toml'), config);
  const mergeRoot = merge.volumeMounts[0].mountPath;
  const runPod = (i, PATH, relocate) => {
    const env = { ...envOf(worker), JOB_COMPLETION_INDEX: String(i) };
    const sub = mounts[reportsVolume].subPathExpr.replace(/\$\((\w+)\)/g, (_, name) => env[name]);
    const own = path.join(root, sub);
    fs.mkdirSync(own, { recursive: true });
    const [program, ...args] = [...(worker.command ?? entrypoint()), ...(worker.args ?? [])];
    const r = spawnSync(program, args.map(relocate), { cwd: own, env: { ...env, PATH }, encoding: 'utf8' });
    return { status: r.status, stderr: r.stderr };
  };
  const r = runRecipe({
    runWorker: runPod,
    mergeScript: merge.args[0],
    mounts: [[mergeRoot, root], [mounts[configVolume].mountPath, configDir]],
    env: envOf(worker),
    workers: workerCount,
  });
  assert.equal(r.stderr, '');
  assert.equal(r.status, 0);
  const total = Array.from({ length: workerCount }, (_, i) => 10 + i).reduce((a, b) => a + b, 0);
  assert.ok(r.stdout.includes(`  table_summary of orders: compared=${total}, diff=0, missing=0, error=0\n`), r.stdout);
  const merged = JSON.parse(fs.readFileSync(path.join(root, envOf(worker).RUN_ID, 'merged-report.json'), 'utf8'));
  assert.equal(merged.records[0].summary.compared, total);
});

test('AWS Batch: an array job of workers and a merge job that depends on it', () => {
  const workerDef = one(path.join(BATCH, 'worker-job-definition.yaml'));
  const mergeDef = one(path.join(BATCH, 'merge-job-definition.yaml'));
  const submit = fs.readFileSync(path.join(BATCH, 'submit.sh'), 'utf8');
  assert.equal(spawnSync('bash', ['-n', path.join(BATCH, 'submit.sh')]).status, 0);
  assert.match(submit, /--job-definition quorlet-worker\s.*--array-properties "size=\$\{WORKERS\}"/s);
  assert.match(submit, /--job-definition quorlet-merge\s.*--depends-on "jobId=\$\{workers\}"/s);
  assert.equal(workerDef.jobDefinitionName, 'quorlet-worker');
  assert.equal(mergeDef.jobDefinitionName, 'quorlet-merge');

  const worker = workerDef.containerProperties;
  const merge = mergeDef.containerProperties;
  // AWS Batch gives the command to the image's entrypoint: the batch target has none, so the
  // command is the whole command. It is the Kubernetes recipe's image and version.
  assert.deepEqual(entrypoint('batch'), []);
  assert.equal(merge.image, worker.image);
  const k8sImage = imageTag(one(path.join(K8S, 'worker-job.yaml')).spec.template.spec.containers[0].image);
  assert.equal(imageTag(worker.image).tag, `${k8sImage.tag}-batch`);
  assert.deepEqual(worker.command.slice(0, 2), ['/bin/sh', '-c']);
  assert.deepEqual(merge.command.slice(0, 2), ['/bin/sh', '-c']);
  assert.match(worker.command[2], /AWS_BATCH_JOB_ARRAY_INDEX/);
  assert.match(merge.command[2], /exec quorlet-merge -o merged-report\.json worker-\*\/quorlet-diff\/report\.json/);
  assert.deepEqual(merge.volumes, worker.volumes);
  assert.deepEqual(merge.mountPoints, worker.mountPoints);
  assert.ok(worker.jobRoleArn);

  const root = tempDir();
  const mount = worker.mountPoints[0].containerPath;
  const env = envOf(worker);
  const workers = 3;
  fs.mkdirSync(path.join(root, env.RUN_ID), { recursive: true });
  const config = one(path.join(K8S, 'configmap.yaml')).data['config.toml'].replace(/^worker_count = \d+$/m, `worker_count = ${workers}`);
  fs.writeFileSync(path.join(root, env.RUN_ID, 'config.toml'), config);
  const r = runRecipe({
    runWorker: scriptWorker(worker.command.slice(2).join(' '), env, 'AWS_BATCH_JOB_ARRAY_INDEX'),
    mergeScript: merge.command.slice(2).join(' '),
    mounts: [[mount, root]],
    env,
    workers,
  });
  assert.equal(r.stderr, '');
  assert.equal(r.status, 0);
  assert.ok(r.stdout.startsWith('Merged 3 reports into merged-report.json\n'), r.stdout);
});
