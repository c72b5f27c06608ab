#!/usr/bin/env node
// Installs Quorlet as its users do, and runs it there against DynamoDB Local:
//
//   1. makes the Debian package from the release build (cmake --build BUILD --target package);
//   2. makes a clean Debian bookworm root with debootstrap --variant=minbase, and imports a copy
//      of it into podman as the image's base, localhost/debian:bookworm-slim;
//   3. in the root, as chroot: dpkg -i the package, apt-get -f install, then quorlet -v,
//      man -w and man for every program the package puts in /usr/bin, and one whole check
//      (a chroot shares the host's network, so DynamoDB Local on loopback is reachable);
//   4. builds deploy/Dockerfile with podman (both targets), checks that the image runs as user
//      10001 through its entrypoint and holds no compiler or build tool;
//   5. runs the Kubernetes recipe (deploy/kubernetes) as its pods would: three workers, each in
//      a container of the image with the recipe's arguments, environment, working directory and
//      mounts, then the merge Job's command in one more; then the AWS Batch recipe the same way.
//      Each merged verdict (summaries, findings by type and key) must equal the one of the check
//      in the chroot, which must hold the differences planted in the tables.
//
// Everything it makes lives in one temporary folder (the roots, podman's storage and run root,
// its configuration), removed at the end, also on failure or a signal. podman runs with the vfs
// driver, runc and the host's network only: no bridge network, nothing left in the machine's
// network. Where the machine cannot run this (not root, no Debian mirror, no podman that runs
// containers) it prints a line starting "install test skipped:" and exits 0.
//
//   tests/install/install-test.mjs BUILD_DIR        (DDB_ENDPOINT set: scripts/dynamodb-local)
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parse as parseYaml } from 'yaml';

const SOURCE_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const MIRROR = 'http://deb.debian.org/debian';
const SUITE = 'bookworm';
const BASE_IMAGE = 'localhost/debian:bookworm-slim';
const IMAGE = 'localhost/quorlet:install-test';
const BATCH_IMAGE = 'localhost/quorlet:install-test-batch';
const WORKERS = 3;
// The user the image runs as (deploy/Dockerfile) and the recipes' volumes must let write.
const IMAGE_USER = '10001:10001';

const started = Date.now();
const seconds = (since) => ((Date.now() - since) / 1000).toFixed(1);

function skip(reason) {
  console.log(`install test skipped: ${reason}`);
  process.exit(0);
}

class Failure extends Error {}

// ---------------------------------------------------------------------------------------------
// Commands. Each runs with its output kept; a failure shows the command and the output's end.

const children = new Set();
let stopping = false;

// Ends every command still running (the steps that run side by side with one that failed) and
// lets no other start.
async function stopChildren() {
  stopping = true;
  const ends = [...children].map((child) => new Promise((resolve) => {
    child.once('close', resolve);
    child.kill('SIGTERM');
    setTimeout(() => child.kill('SIGKILL'), 10000).unref();
  }));
  await Promise.all(ends);
}

function tail(text, lines = 60) {
  const all = text.trimEnd().split('\n');
  return (all.length > lines ? [`... (${all.length - lines} lines before)`] : []).concat(all.slice(-lines)).join('\n');
}

// Runs `argv`; resolves to { status, out } (standard output and error together, in order, unless
// `split`: then { status, stdout, stderr }). Refuses a status outside `ok`.
function run(argv, { ok = [0], env, cwd, input, split = false } = {}) {
  return new Promise((resolve, reject) => {
    if (stopping) {
      reject(new Failure(`${argv.join(' ')}: not started, the test is stopping`));
      return;
    }
    const child = spawn(argv[0], argv.slice(1), {
      env: env ?? process.env,
      cwd,
      stdio: [input === undefined ? 'ignore' : 'pipe', 'pipe', 'pipe'],
    });
    children.add(child);
    const out = [];
    const stdout = [];
    const stderr = [];
    child.stdout.on('data', (d) => (split ? stdout : out).push(d));
    child.stderr.on('data', (d) => (split ? stderr : out).push(d));
    if (input !== undefined) child.stdin.end(input);
    child.on('error', (e) => {
      children.delete(child);
      reject(new Failure(`${argv.join(' ')}: ${e.message}`));
    });
    child.on('close', (status, signal) => {
      children.delete(child);
      const result = split
        ? { status, stdout: Buffer.concat(stdout).toString('utf8'), stderr: Buffer.concat(stderr).toString('utf8') }
        : { status, out: Buffer.concat(out).toString('utf8') };
      if (ok !== null && !ok.includes(status)) {
        const text = split ? result.stdout + result.stderr : result.out;
        reject(new Failure(`${argv.join(' ')}: ${signal ? `signal ${signal}` : `exit status ${status}`}\n${tail(text)}`));
      } else {
        resolve(result);
      }
    });
  });
}

async function step(name, fn) {
  const at = Date.now();
  const value = await fn();
  console.log(`install: ${name}: ok (${seconds(at)} s)`);
  return value;
}

function expect(condition, message) {
  if (!condition) throw new Failure(message);
}

function expectEqual(actual, expected, what) {
  const a = JSON.stringify(actual, null, 1);
  const e = JSON.stringify(expected, null, 1);
  if (a !== e) throw new Failure(`${what}:\n  got      ${a.replace(/\n\s*/g, ' ')}\n  expected ${e.replace(/\n\s*/g, ' ')}`);
}

// ---------------------------------------------------------------------------------------------
// What the test leaves behind: nothing. The folder, and whatever podman or runc make outside it
// (runc's state folder, the image library's blob cache) when they were not there before.

let workDir;
const preexisting = new Map(
  ['/run/runc', '/var/lib/containers', '/var/lib/containers/cache/blob-info-cache-v1.boltdb'].map((p) => [p, fs.existsSync(p)]),
);
const runcStatesBefore = new Set(fs.existsSync('/run/runc') ? fs.readdirSync('/run/runc') : []);
const interfacesBefore = fs.readdirSync('/sys/class/net').sort();
let tablesMade;
let podmanEnv;

function mountsUnder(dir) {
  return fs
    .readFileSync('/proc/self/mountinfo', 'utf8')
    .split('\n')
    .map((line) => line.split(' ')[4])
    .filter((m) => m && (m === dir || m.startsWith(`${dir}/`)))
    .map((m) => m.replace(/\\(\d{3})/g, (_, o) => String.fromCharCode(parseInt(o, 8))))
    .sort((a, b) => b.length - a.length);
}

let cleaning;
let signalled = false;
function cleanUp() {
  cleaning ??= (async () => {
    const problems = [];
    await stopChildren();
    if (tablesMade) {
      try {
        await tablesMade.drop();
      } catch (e) {
        problems.push(`dropping the tables: ${e.message}`);
      }
    }
    if (!workDir) return problems;
    if (podmanEnv && fs.existsSync(path.join(workDir, 'storage'))) {
      for (const argv of [['podman', 'rm', '--all', '--force', '--time', '0'], ['podman', 'rmi', '--all', '--force']]) {
        const r = spawnSync(argv[0], argv.slice(1), { env: podmanEnv, encoding: 'utf8' });
        if (r.status !== 0) problems.push(`${argv.join(' ')}: ${r.stderr.trim()}`);
      }
    }
    for (const mount of mountsUnder(workDir)) {
      if (spawnSync('umount', [mount]).status !== 0) spawnSync('umount', ['--lazy', mount]);
    }
    const left = mountsUnder(workDir);
    if (left.length) {
      // Never remove a folder that still has something mounted in it: that would delete what is
      // mounted there.
      problems.push(`still mounted, ${workDir} left in place: ${left.join(', ')}`);
    } else {
      const r = spawnSync('rm', ['-rf', '--one-file-system', workDir], { encoding: 'utf8' });
      if (r.status !== 0) problems.push(`rm -rf ${workDir}: ${r.stderr.trim()}`);
    }
    // runc keeps the state of each container there; a build stopped half-way leaves its own.
    if (fs.existsSync('/run/runc')) {
      for (const state of fs.readdirSync('/run/runc')) {
        if (!runcStatesBefore.has(state)) fs.rmSync(path.join('/run/runc', state), { recursive: true, force: true });
      }
      if (!preexisting.get('/run/runc')) {
        try {
          fs.rmdirSync('/run/runc');
        } catch (e) {
          problems.push(`/run/runc: ${e.message}`);
        }
      }
    }
    if (!preexisting.get('/var/lib/containers')) {
      fs.rmSync('/var/lib/containers', { recursive: true, force: true });
    } else if (!preexisting.get('/var/lib/containers/cache/blob-info-cache-v1.boltdb')) {
      fs.rmSync('/var/lib/containers/cache/blob-info-cache-v1.boltdb', { force: true });
    }
    const interfaces = fs.readdirSync('/sys/class/net').sort();
    if (JSON.stringify(interfaces) !== JSON.stringify(interfacesBefore)) {
      problems.push(`the network interfaces changed: ${interfacesBefore.join(' ')} -> ${interfaces.join(' ')}`);
    }
    return problems;
  })();
  return cleaning;
}

for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, async () => {
    console.log(`install test: ${signal}, cleaning up`);
    signalled = true;
    const problems = await cleanUp();
    for (const p of problems) console.log(`install test: clean-up: ${p}`);
    process.exit(1);
  });
}

// ---------------------------------------------------------------------------------------------
// The tables: planted differences that the verdict must show.

const COUNT = 240;
const keyOf = (i) => ({ id: `k${String(i).padStart(4, '0')}`, n: i });
const CHANGED = [7, 100, 233];
const MISSING = [42, 199];

async function makeTables() {
  const ddb = await import('../e2e/lib/ddb.mjs');
  const name = ddb.uniqueName('install');
  const source = [];
  const target = [];
  for (let i = 0; i < COUNT; i++) {
    const k = keyOf(i);
    const item = { id: { S: k.id }, n: { N: String(k.n) }, qty: { N: String(i % 9) }, tags: { SS: ['a', `t${i % 4}`] } };
    source.push(item);
    if (MISSING.includes(i)) continue;
    target.push(CHANGED.includes(i) ? { ...item, qty: { N: String((i % 9) + 1) } } : item);
  }
  await ddb.createPair({ name, pk: ['id', 'S'], sk: ['n', 'N'] }, source, target);
  tablesMade = { drop: () => ddb.dropPair(name) };
  return {
    name,
    accounts: { source: ddb.SOURCE_KEY, target: ddb.TARGET_KEY },
    secret: ddb.SECRET,
    region: ddb.REGION,
  };
}

// Sorted members, so that two keys compare as values.
function canonical(value) {
  if (Array.isArray(value)) return value.map(canonical);
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.keys(value).sort().map((k) => [k, canonical(value[k])]));
  }
  return value;
}

// The verdict of a closed report: its summaries and its findings by type and key.
function verdict(file) {
  const text = fs.readFileSync(file, 'utf8');
  expect(text.endsWith('\n]}\n'), `${file} is not closed`);
  const { records } = JSON.parse(text);
  const isSummary = (r) => r.type.endsWith('_summary');
  return {
    summaries: records
      .filter(isSummary)
      .map((r) => ({ type: r.type, table: r.table, index: r.index_name ?? null, summary: r.summary })),
    findings: records
      .filter((r) => !isSummary(r))
      .map((r) => `${r.type} ${JSON.stringify(canonical(r.key))}`)
      .sort(),
  };
}

function plantedVerdict(table) {
  return {
    summaries: [
      { type: 'table_summary', table, index: null, summary: { compared: COUNT, diff: CHANGED.length, missing: MISSING.length, error: 0 } },
    ],
    findings: [
      ...CHANGED.map((i) => `item_diff ${JSON.stringify(canonical(keyOf(i)))}`),
      ...MISSING.map((i) => `item_missing_in_peer ${JSON.stringify(canonical(keyOf(i)))}`),
    ].sort(),
  };
}

// The configuration of the Kubernetes recipe (its ConfigMap) pointed at DynamoDB Local: the same
// top-level settings, worker_count as given (none: one run of the whole check), each side's
// table, and keys of DynamoDB Local's accounts instead of the credential chain.
function localConfig(recipeText, tables, workers) {
  const seen = { worker_count: 0, table: 0, region: 0, credential_source: 0 };
  let section = null;
  const lines = recipeText.split('\n').map((line) => {
    const header = /^\[(\w+)\]\s*$/.exec(line);
    if (header) {
      section = header[1];
      return line;
    }
    const key = /^(\w+)\s*=/.exec(line)?.[1];
    if (section === null && key === 'worker_count') {
      seen.worker_count++;
      return workers ? `worker_count = ${workers}` : '';
    }
    if (section === 'source' || section === 'target') {
      if (key === 'table') {
        seen.table++;
        return `table = "${tables.name}"`;
      }
      if (key === 'region') {
        seen.region++;
        return `region = "${tables.region}"\nendpoint_url = "${process.env.DDB_ENDPOINT}"`;
      }
      if (key === 'credential_source') {
        seen.credential_source++;
        return `access_key_id = "${tables.accounts[section]}"\nsecret_access_key = "${tables.secret}"`;
      }
    }
    return line;
  });
  expectEqual(seen, { worker_count: 1, table: 2, region: 2, credential_source: 2 }, 'settings of the recipe\'s configuration this test replaces');
  return lines.join('\n');
}

// ---------------------------------------------------------------------------------------------
// The steps.

async function makePackage(buildDir) {
  const out = path.join(buildDir, 'package');
  // Packages of earlier versions would leave the image's build context with more than one.
  if (fs.existsSync(out)) {
    for (const f of fs.readdirSync(out)) if (/^quorlet_.*\.deb$/.test(f)) fs.rmSync(path.join(out, f));
  }
  await run(['cmake', '--build', buildDir, '--target', 'package']);
  const debs = fs.readdirSync(out).filter((f) => /^quorlet_.*\.deb$/.test(f));
  expectEqual(debs.length, 1, `packages made in ${out}`);
  const deb = path.join(out, debs[0]);
  const fields = (await run(['dpkg-deb', '--field', deb, 'Version', 'Architecture'], { split: true })).stdout;
  const version = /^Version: (.*)$/m.exec(fields)[1];
  expectEqual(debs[0], `quorlet_${version}_${/^Architecture: (.*)$/m.exec(fields)[1]}.deb`, 'package file name');
  return { deb, context: out, version };
}

async function makeRoot(root) {
  await run(['debootstrap', '--variant=minbase', SUITE, root, MIRROR]);
  // As Debian's slim image: no package files or package lists kept.
  for (const dir of ['var/cache/apt/archives', 'var/lib/apt/lists']) {
    for (const f of fs.readdirSync(path.join(root, dir))) {
      if (f.endsWith('.deb') || (dir.endsWith('lists') && f !== 'partial' && f !== 'lock')) fs.rmSync(path.join(root, dir, f));
    }
  }
}

function chroot(root, argv, options = {}) {
  return run(['chroot', root, 'env', '-i', 'PATH=/usr/sbin:/usr/bin:/sbin:/bin', 'LC_ALL=C.UTF-8', 'DEBIAN_FRONTEND=noninteractive', 'TZ=UTC', ...argv], options);
}

async function installInRoot(root, pkg) {
  fs.mkdirSync(path.join(root, 'proc'), { recursive: true });
  await run(['mount', '-t', 'proc', 'proc', path.join(root, 'proc')]);
  const inRoot = `/tmp/${path.basename(pkg.deb)}`;
  fs.copyFileSync(pkg.deb, path.join(root, inRoot));
  // The package's dependencies are not in a minimal system: dpkg unpacks it and stops, and
  // apt-get -f install fetches what it named.
  const dpkg = await chroot(root, ['dpkg', '-i', inRoot], { ok: [0, 1] });
  expect(dpkg.status === 0 || /dependency problems/.test(dpkg.out), `dpkg -i failed for another reason:\n${tail(dpkg.out)}`);
  await chroot(root, ['apt-get', 'update', '-qq']);
  await chroot(root, ['apt-get', '-f', 'install', '-y', '-qq', '--no-install-recommends']);
  const status = (await chroot(root, ['dpkg-query', '-W', '-f', '${Status} ${Version}', 'quorlet'], { split: true })).stdout;
  expectEqual(status, `install ok installed ${pkg.version}`, 'the installed package');
  // man itself, as a user who reads manual pages has it; its index is not needed to find pages.
  await chroot(root, ['debconf-set-selections'], { input: 'man-db man-db/auto-update boolean false\n' });
  await chroot(root, ['apt-get', 'install', '-y', '-qq', '--no-install-recommends', 'man-db']);
}

async function checkInstalledPrograms(root, buildVersion) {
  const files = (await chroot(root, ['dpkg-query', '-L', 'quorlet'], { split: true })).stdout.split('\n');
  const programs = files.filter((f) => /^\/usr\/bin\/[^/]+$/.test(f)).map((f) => path.basename(f)).sort();
  for (const program of ['quorlet', 'quorlet-merge', 'quorlet-plan']) {
    expect(programs.includes(program), `${program} not among the programs in /usr/bin: ${programs.join(' ')}`);
  }
  for (const program of programs) {
    const v = await chroot(root, [program, '-v'], { split: true });
    expectEqual(v.stdout, `${buildVersion}\n`, `${program} -v`);
    const where = await chroot(root, ['man', '-w', program], { split: true });
    expectEqual(where.stdout, `/usr/share/man/man1/${program}.1.gz\n`, `man -w ${program}`);
    const page = await chroot(root, ['env', 'MANWIDTH=80', 'man', program], { split: true });
    expectEqual(page.stderr, '', `man ${program}: standard error`);
    for (const heading of ['NAME', 'SYNOPSIS', 'OPTIONS', 'EXIT STATUS', 'SEE ALSO']) {
      expect(new RegExp(`^${heading}$`, 'm').test(page.stdout), `man ${program} has no ${heading} section`);
    }
    expect(page.stdout.includes('/usr/share/doc/quorlet/README.md'), `man ${program} does not say where the full docs are`);
    expect(page.stdout.includes('-v, --version'), `man ${program} does not show its options`);
  }
  const quorletPage = (await chroot(root, ['env', 'MANWIDTH=80', 'man', 'quorlet'], { split: true })).stdout;
  for (const text of ['CONFIGURATION', 'worker_count', 'credential_source', '-c, --config=FILE']) {
    expect(quorletPage.includes(text), `man quorlet does not show ${text}`);
  }
  // The README and every page of docs/, as they are in the tree.
  const doc = path.join(root, 'usr/share/doc/quorlet');
  const same = (from, to) => fs.readFileSync(from).equals(fs.readFileSync(to));
  expect(same(path.join(SOURCE_DIR, 'README.md'), path.join(doc, 'README.md')), 'README.md is not installed as it is');
  for (const f of fs.readdirSync(path.join(SOURCE_DIR, 'docs'), { recursive: true })) {
    const from = path.join(SOURCE_DIR, 'docs', f);
    if (fs.statSync(from).isFile()) expect(fs.existsSync(path.join(doc, 'docs', f)) && same(from, path.join(doc, 'docs', f)), `docs/${f} is not installed as it is`);
  }
  return programs;
}

// One run of the whole check with the installed quorlet, inside the root, after the installed
// quorlet-plan has described its tables without making its output directory.
async function checkInRoot(root, config) {
  fs.mkdirSync(path.join(root, 'check'));
  fs.writeFileSync(path.join(root, 'check/config.toml'), config);
  const plan = await chroot(root, ['sh', '-c', 'cd /check && exec quorlet-plan -c /check/config.toml'], { ok: null, split: true });
  expect(plan.status === 0 && plan.stdout.startsWith('Tables\n') && plan.stdout.includes('\nEstimated read units by peer_read'),
    `quorlet-plan in the root: exit status ${plan.status}\n${tail(plan.stdout + plan.stderr)}`);
  expect(!fs.existsSync(path.join(root, 'check/quorlet-diff')), 'quorlet-plan in the root made the output directory');
  const r = await chroot(root, ['sh', '-c', 'cd /check && exec quorlet -c /check/config.toml'], { ok: null });
  expect(r.status === 0, `quorlet in the root: exit status ${r.status}\n${tail(r.out)}`);
  return verdict(path.join(root, 'check/quorlet-diff/report.json'));
}

function writePodmanConfig(dir) {
  const limit = (flag, cap) => Math.min(cap, Number(spawnSync('sh', ['-c', `ulimit -H ${flag}`], { encoding: 'utf8' }).stdout.trim()) || cap);
  fs.mkdirSync(path.join(dir, 'tmp'), { recursive: true });
  fs.writeFileSync(
    path.join(dir, 'storage.conf'),
    `[storage]\ndriver = "vfs"\ngraphroot = "${dir}/storage"\nrunroot = "${dir}/run"\n`,
  );
  // podman's own limits (1048576 files, 4194304 processes) are above what a sandboxed machine's
  // hard limits allow, and runc then fails to start the container: ask for what a check needs.
  fs.writeFileSync(
    path.join(dir, 'containers.conf'),
    [
      '[containers]',
      'netns = "host"',
      `default_ulimits = ["nofile=${limit('-n', 4096)}:${limit('-n', 4096)}", "nproc=${limit('-u', 4096)}:${limit('-u', 4096)}"]`,
      'log_driver = "k8s-file"',
      '[engine]',
      'runtime = "runc"',
      'cgroup_manager = "cgroupfs"',
      'events_logger = "file"',
      `events_logfile_path = "${dir}/events.log"`,
      `tmp_dir = "${dir}/tmp"`,
      `image_copy_tmp_dir = "${dir}/tmp"`,
      '[network]',
      `network_config_dir = "${dir}/networks"`,
      '',
    ].join('\n'),
  );
  return {
    ...process.env,
    CONTAINERS_CONF: path.join(dir, 'containers.conf'),
    CONTAINERS_STORAGE_CONF: path.join(dir, 'storage.conf'),
    TMPDIR: path.join(dir, 'tmp'),
  };
}

const podman = (args, options = {}) => run(['podman', ...args], { env: podmanEnv, ...options });

async function importBase(root) {
  await run(['bash', '-o', 'pipefail', '-c', 'tar --numeric-owner -C "$1" -c . | podman import - "$2"', 'bash', root, BASE_IMAGE], { env: podmanEnv });
  return podman(['run', '--rm', '--network', 'host', BASE_IMAGE, 'true'], { ok: null });
}

async function buildImages(pkg) {
  const dockerfile = path.join(SOURCE_DIR, 'deploy/Dockerfile');
  await podman(['build', '--pull=never', '--network', 'host', '-f', dockerfile, '-t', IMAGE, pkg.context]);
  await podman(['build', '--pull=never', '--network', 'host', '-f', dockerfile, '--target', 'batch', '-t', BATCH_IMAGE, pkg.context]);
}

async function checkImages(buildVersion) {
  const inspect = async (image) => JSON.parse((await podman(['image', 'inspect', image], { split: true })).stdout)[0];
  const [image, batch] = [await inspect(IMAGE), await inspect(BATCH_IMAGE)];
  expectEqual(
    { entrypoint: image.Config.Entrypoint, cmd: image.Config.Cmd, user: image.Config.User, workdir: image.Config.WorkingDir },
    { entrypoint: ['quorlet'], cmd: ['--help'], user: IMAGE_USER, workdir: '/work' },
    'the image\'s configuration',
  );
  expectEqual(batch.Config.Entrypoint ?? [], [], 'the batch image\'s entrypoint');
  expectEqual(batch.RootFS.Layers, image.RootFS.Layers, 'the batch image\'s layers (the same files)');
  const base = JSON.parse((await podman(['image', 'inspect', BASE_IMAGE], { split: true })).stdout)[0];
  expectEqual(image.RootFS.Layers[0], base.RootFS.Layers[0], 'the image\'s base layer');

  const v = await podman(['run', '--rm', IMAGE, '-v'], { split: true });
  expectEqual(v.stdout, `${buildVersion}\n`, 'the image\'s entrypoint with -v');
  // No compiler or build tool: neither on the PATH nor as a package.
  const probe = [
    'id -u',
    'for tool in gcc g++ cc c++ cpp clang ld as make cmake ninja pkg-config; do command -v "$tool"; done',
    "dpkg-query -W -f '${Package}\\n' | grep -E '^(gcc|g\\+\\+|cpp|clang|llvm|binutils|make|cmake|ninja-build|pkg-config|pkgconf)(-[0-9.]+)?$|-dev$'",
    'test -s /etc/ssl/certs/ca-certificates.crt && echo certificates',
  ].join('; ');
  const inside = await podman(['run', '--rm', '--entrypoint', '/bin/sh', IMAGE, '-c', probe], { split: true });
  expectEqual(inside.stdout, '10001\ncertificates\n', 'user, build tools and CA certificates in the image (user id, then anything found)');
}

// A folder of a shared volume, made as a kubelet makes a pod's subPath or an EFS access point
// any folder: writable by the image's user. Returns its path.
function volumeFolder(volumeRoot, sub = '') {
  let dir = volumeRoot;
  for (const part of ['', ...sub.split('/').filter(Boolean)]) {
    dir = path.join(dir, part);
    fs.mkdirSync(dir, { recursive: true });
    fs.chownSync(dir, 10001, 10001);
  }
  return dir;
}

const mountArg = (host, containerPath, readOnly) => ['--volume', `${host}:${containerPath}${readOnly ? ':ro' : ''}`];

// A Kubernetes container of the recipe as podman run arguments: its image's entrypoint or
// `command`, `args`, environment, working directory, user and mounts.
function podArgs(pod, container, image, hostOf, env) {
  const args = ['run', '--rm', '--network', 'host'];
  const security = pod.securityContext ?? {};
  if (security.runAsUser !== undefined) args.push('--user', String(security.runAsUser));
  if (security.fsGroup !== undefined) args.push('--group-add', String(security.fsGroup));
  const allEnv = { ...Object.fromEntries((container.env ?? []).map((e) => [e.name, e.value])), ...env };
  for (const [k, v] of Object.entries(allEnv)) args.push('--env', `${k}=${v}`);
  if (container.workingDir) args.push('--workdir', container.workingDir);
  for (const m of container.volumeMounts ?? []) {
    const volume = pod.volumes.find((v) => v.name === m.name);
    const sub = (m.subPathExpr ?? m.subPath ?? '').replace(/\$\((\w+)\)/g, (_, name) => {
      expect(allEnv[name] !== undefined, `subPathExpr names ${name}, which the container has not`);
      return allEnv[name];
    });
    const host = hostOf(volume);
    args.push(...mountArg(volume.configMap ? host : volumeFolder(host, sub), m.mountPath, m.readOnly));
  }
  if (container.command) args.push('--entrypoint', JSON.stringify(container.command));
  args.push(image, ...(container.args ?? []));
  return args;
}

async function runKubernetesRecipe(tables, dir) {
  const load = (f) => parseYaml(fs.readFileSync(path.join(SOURCE_DIR, 'deploy/kubernetes', f), 'utf8'));
  const workerJob = load('worker-job.yaml');
  const mergeJob = load('merge-job.yaml');
  const configMap = load('configmap.yaml');
  const configDir = path.join(dir, 'config');
  fs.mkdirSync(configDir, { recursive: true });
  for (const [file, text] of Object.entries(configMap.data)) {
    fs.writeFileSync(path.join(configDir, file), file === 'config.toml' ? localConfig(text, tables, WORKERS) : text);
  }
  const volumeDir = path.join(dir, 'reports-volume');
  const hostOf = (volume) => {
    if (volume.configMap) return configDir;
    if (volume.persistentVolumeClaim) return volumeDir;
    throw new Failure(`volume ${volume.name}: a kind this test does not stand in for`);
  };
  const pod = workerJob.spec.template.spec;
  const runs = await Promise.all(
    Array.from({ length: WORKERS }, (_, i) =>
      podman(podArgs(pod, pod.containers[0], IMAGE, hostOf, { JOB_COMPLETION_INDEX: String(i) }), { ok: null }),
    ),
  );
  runs.forEach((r, i) => expect(r.status === 0, `Kubernetes worker ${i}: exit status ${r.status}\n${tail(r.out)}`));
  const mergePod = mergeJob.spec.template.spec;
  const merge = await podman(podArgs(mergePod, mergePod.containers[0], IMAGE, hostOf, {}), { ok: null, split: true });
  return { merge, runId: pod.containers[0].env.find((e) => e.name === 'RUN_ID').value, volumeDir };
}

async function runBatchRecipe(tables, dir, configText) {
  const load = (f) => parseYaml(fs.readFileSync(path.join(SOURCE_DIR, 'deploy/aws-batch', f), 'utf8'));
  const workerDef = load('worker-job-definition.yaml').containerProperties;
  const mergeDef = load('merge-job-definition.yaml').containerProperties;
  const env = Object.fromEntries(workerDef.environment.map((e) => [e.name, e.value]));
  const volumeDir = path.join(dir, 'efs-volume');
  // The configuration lives on the file system, beside the run's reports (submit.sh).
  const config = path.join(volumeFolder(volumeDir, env.RUN_ID), 'config.toml');
  fs.writeFileSync(config, localConfig(configText, tables, WORKERS));
  fs.chownSync(config, 10001, 10001);
  const jobArgs = (def, extraEnv) => {
    const args = ['run', '--rm', '--network', 'host'];
    for (const e of def.environment ?? []) args.push('--env', `${e.name}=${e.value}`);
    for (const [k, v] of Object.entries(extraEnv)) args.push('--env', `${k}=${v}`);
    for (const m of def.mountPoints) {
      expect(def.volumes.find((v) => v.name === m.sourceVolume)?.efsVolumeConfiguration, `mount ${m.sourceVolume}: not the EFS volume`);
      args.push(...mountArg(volumeDir, m.containerPath, m.readOnly));
    }
    // AWS Batch gives `command` to the image's entrypoint.
    return [...args, BATCH_IMAGE, ...def.command];
  };
  const runs = await Promise.all(
    Array.from({ length: WORKERS }, (_, i) => podman(jobArgs(workerDef, { AWS_BATCH_JOB_ARRAY_INDEX: String(i) }), { ok: null })),
  );
  runs.forEach((r, i) => expect(r.status === 0, `AWS Batch worker ${i}: exit status ${r.status}\n${tail(r.out)}`));
  const merge = await podman(jobArgs(mergeDef, {}), { ok: null, split: true });
  return { merge, runId: env.RUN_ID, volumeDir };
}

function checkMerge(name, { merge, runId, volumeDir }, whole) {
  // Findings: the merge ends with status 3.
  expect(merge.status === 3, `${name} merge: exit status ${merge.status}\n${tail(merge.stdout + merge.stderr)}`);
  expect(merge.stdout.startsWith(`Merged ${WORKERS} reports into merged-report.json\n`), `${name} merge printed:\n${tail(merge.stdout)}`);
  const workers = fs.readdirSync(path.join(volumeDir, runId)).filter((f) => f.startsWith('worker-')).sort();
  expectEqual(workers, Array.from({ length: WORKERS }, (_, i) => `worker-${i}`), `${name}: the workers' folders`);
  expectEqual(verdict(path.join(volumeDir, runId, 'merged-report.json')), whole, `${name}: the merged verdict against the whole check's`);
}

// ---------------------------------------------------------------------------------------------

async function main() {
  const buildDir = path.resolve(process.argv[2] ?? 'build');
  if (process.argv.length > 3 || !fs.existsSync(path.join(buildDir, 'CMakeCache.txt'))) {
    console.error('usage: tests/install/install-test.mjs BUILD_DIR (a configured release build)');
    process.exit(2);
  }
  if (!process.env.DDB_ENDPOINT) {
    console.error('install test: DDB_ENDPOINT is not set (start DynamoDB Local: scripts/dynamodb-local start)');
    process.exit(2);
  }
  if (process.getuid() !== 0) skip('not root (debootstrap, chroot, mount and podman need it)');
  for (const tool of ['debootstrap', 'podman', 'runc', 'chroot', 'dpkg-deb', 'groff', 'curl']) {
    if (spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0) skip(`${tool} is not installed (scripts/setup installs it)`);
  }
  const mirror = spawnSync('curl', ['-fsS', '--max-time', '20', '-o', '/dev/null', `${MIRROR}/dists/${SUITE}/InRelease`], { encoding: 'utf8' });
  if (mirror.status !== 0) skip(`the Debian mirror ${MIRROR} cannot be reached (${mirror.stderr.trim()})`);

  const cache = fs.readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8');
  const buildVersion = /^QUORLET_VERSION:STRING=(.*)$/m.exec(cache)[1];

  workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorlet-install-'));
  podmanEnv = writePodmanConfig(path.join(workDir, 'podman'));
  const info = spawnSync('podman', ['info'], { env: podmanEnv, encoding: 'utf8' });
  if (info.status !== 0) {
    await cleanUp();
    skip(`podman cannot run here (${info.stderr.trim().split('\n').at(-1)})`);
  }

  // The manual pages, as groff reads them: not one warning.
  for (const page of fs.readdirSync(path.join(SOURCE_DIR, 'man'))) {
    const r = await run(['groff', '-man', '-Tutf8', '-ww', '-z', path.join(SOURCE_DIR, 'man', page)], { split: true });
    expectEqual(r.stderr, '', `groff's warnings for man/${page}`);
  }

  const root = path.join(workDir, 'root');
  const [pkg, , tables] = await Promise.all([
    step('package', () => makePackage(buildDir)),
    step(`clean ${SUITE} root (debootstrap --variant=minbase)`, () => makeRoot(root)),
    step('tables seeded', () => makeTables()),
  ]);
  console.log(`install: package ${path.relative(SOURCE_DIR, pkg.deb)}, version ${pkg.version}`);
  const probe = await step(`root imported as ${BASE_IMAGE}`, () => importBase(root));
  const podmanRuns = probe.status === 0;

  const recipeConfig = parseYaml(fs.readFileSync(path.join(SOURCE_DIR, 'deploy/kubernetes/configmap.yaml'), 'utf8')).data['config.toml'];
  // The package in the root and the image's build need nothing of each other: side by side.
  const [whole] = await Promise.all([
    (async () => {
      await step('dpkg -i and apt-get -f install in the root', () => installInRoot(root, pkg));
      const programs = await step('programs, manual pages and docs in the root', () => checkInstalledPrograms(root, buildVersion));
      console.log(`install: programs: ${programs.join(' ')}`);
      const result = await step('check in the root', () => checkInRoot(root, localConfig(recipeConfig, tables, 0)));
      expectEqual(result, plantedVerdict(tables.name), 'the verdict of the check in the root against the planted differences');
      return result;
    })(),
    podmanRuns ? step('image built (both targets)', () => buildImages(pkg)) : null,
  ]);
  if (!podmanRuns) {
    console.log(`install test skipped: the image and the recipes: podman cannot run a container here (${tail(probe.out, 3)})`);
    return 'without the image and the recipes';
  }
  await step('image: entrypoint, user, no build tools', () => checkImages(buildVersion));
  const k8s = await step(`Kubernetes recipe: ${WORKERS} workers and the merge`, () => runKubernetesRecipe(tables, path.join(workDir, 'kubernetes')));
  checkMerge('Kubernetes', k8s, whole);
  const batch = await step(`AWS Batch recipe: ${WORKERS} workers and the merge`, () => runBatchRecipe(tables, path.join(workDir, 'aws-batch'), recipeConfig));
  checkMerge('AWS Batch', batch, whole);
}

let failed = false;
let partly;
try {
  partly = await main();
} catch (e) {
  failed = true;
  // After a signal the steps fail because their commands were stopped: that is no finding.
  if (!signalled) console.log(`install test FAILED: ${e instanceof Failure ? e.message : e.stack}`);
} finally {
  const problems = await cleanUp();
  for (const p of problems) console.log(`install test: clean-up: ${p}`);
  if (problems.length) failed = true;
}
console.log(`install test ${failed ? 'failed' : partly ? `passed ${partly}` : 'passed'} (${seconds(started)} s)`);
process.exit(failed ? 1 : 0);
