// One quorlet check run in a temporary working directory, and the console texts it should log.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { runQuorlet, logLines, messages } from './binary.mjs';
import { makeWorkDir, removeWorkDir, writeConfig } from './config.mjs';
import { readReport, reportPath } from './report.mjs';

export const GREEN = '\x1b[32m';
export const CYAN = '\x1b[36m';
export const YELLOW = '\x1b[33m';
export const RED = '\x1b[31m';
export const RESET = '\x1b[0m';

const LEVEL_COLOURS = {
  DEBUG: '\x1b[36m',
  INFO: '\x1b[32m',
  WARN: '\x1b[33m',
  ERROR: '\x1b[31m',
  CRIT: '\x1b[1m\x1b[31m',
};

const BORDER = '═'.repeat(60);
export const START_BANNER = [`╔${BORDER}╗`, `║${' '.repeat(17)}Quorlet - Data Consistency${' '.repeat(17)}║`, `╚${BORDER}╝`];
export const END_BANNER = [`╔${BORDER}╗`, `║${' '.repeat(22)}Completed${' '.repeat(29)}║`, `╚${BORDER}╝`];

export function label(baseTable, peerTable) {
  return `documentChecker[0] with baseTable[${baseTable}] peerTable[${peerTable}]`;
}

// The final INFO line of a check that got as far as counting.
export function completedLine({ compared, diff = 0, missing = 0, error = 0 }) {
  const total = diff + missing + error;
  if (total === 0) return `Check completed: ${CYAN}compared${RESET}=${GREEN}${compared}${RESET}, no issues found ✓`;
  const item = (c, name, n) => `${c}${name}${c}=${c}${n}${RESET}`;
  return (
    `Check completed: ${item(GREEN, 'compared', compared)}, ${item(CYAN, 'diff', diff)}, ` +
    `${item(YELLOW, 'missing', missing)}, ${item(RED, 'error', error)}, ${item(RED, 'total_issues', total)}`
  );
}

// Writes the configuration, runs the binary and reads the report when there is one.
//   options: as for configText ({ sourceTable, targetTable, top, source, target }).
//   env: variables added to the binary's environment.
// Returns { status, stdout, stderr, report, workDir, info, warnings, errors }.
export async function runCheck(options, { keep = false, env = {} } = {}) {
  const workDir = makeWorkDir();
  try {
    writeConfig(workDir, options);
    const run = await runQuorlet({ cwd: workDir, env });
    const file = reportPath(workDir, options.top?.diff_output_file, options.top?.diff_output_json);
    const report = existsSync(file) ? readReport(file) : undefined;
    return {
      ...run,
      report,
      workDir,
      info: messages(run.stdout, 'INFO'),
      warnings: messages(run.stdout, 'WARN'),
      errors: messages(run.stdout, 'ERROR'),
    };
  } finally {
    if (!keep) removeWorkDir(workDir);
  }
}

// Every line of the console output is a coloured log line in its level's colour.
export function assertAllColoured(stdout) {
  for (const line of logLines(stdout)) {
    assert.equal(line.raw, undefined, `not a coloured log line: ${JSON.stringify(line.raw)}`);
    assert.equal(line.colour, LEVEL_COLOURS[line.label], `colour of ${JSON.stringify(line)}`);
    assert.match(line.time, /^\d\d:\d\d:\d\d$/);
  }
}

// Asserts a list of log messages: `ordered` must appear in this relative order, `unordered`
// anywhere, and nothing else may appear.
export function assertMessages(actual, { ordered = [], unordered = [] }) {
  assert.deepEqual([...actual].sort(), [...ordered, ...unordered].sort());
  let from = 0;
  for (const m of ordered) {
    const at = actual.indexOf(m, from);
    assert.ok(at >= 0, `out of order: ${JSON.stringify(m)}\nin ${JSON.stringify(actual, null, 1)}`);
    from = at + 1;
  }
}

// The "found LSI" line's rendering of the key schema is free; it must name every attribute and
// key type. Replaces each such message by "<label> found LSI[<name>]" after checking it.
export function maskFoundLsi(info, lbl, lsis) {
  return info.map((m) => {
    const prefix = `${lbl} found LSI[`;
    if (!m.startsWith(prefix)) return m;
    const name = m.slice(prefix.length, m.indexOf(']', prefix.length));
    const lsi = lsis.find((l) => l.name === name);
    assert.ok(lsi, `unexpected found LSI line: ${m}`);
    const schema = m.slice(`${prefix}${name}] with keySchema[`.length);
    assert.ok(m.startsWith(`${prefix}${name}] with keySchema[`) && m.endsWith(']'), m);
    for (const part of [lsi.pk, 'HASH', lsi.sk, 'RANGE']) assert.ok(schema.includes(part), `${part} missing in ${m}`);
    return `${prefix}${name}]`;
  });
}

// The INFO lines of a run whose schemas agree and whose data check completes.
//   lsis: [{ name, pk, sk }] of the base table, in description order.
export function expectedInfo({ sourceTable, targetTable, mode = 'source', scan = 1, check = 8, lsis = [], counts, reportFile = 'out/report.json' }) {
  targetTable ??= sourceTable;
  const [base, peer] = mode === 'source' ? [sourceTable, targetTable] : [targetTable, sourceTable];
  const lbl = label(base, peer);
  const ordered = [
    ...START_BANNER,
    `Report: ${reportFile}`,
    `${GREEN}Table schema validation passed`,
    `Checking ${sourceTable} -> ${targetTable} (mode: ${mode})`,
    ...lsis.map((l) => `${lbl} found LSI[${l.name}]`),
    `Checking details (scan=${scan}, check=${check})`,
    `${lbl} runBaseMode with scanParallel=${scan}, checkParallel=${check}`,
  ];
  // Both closing tasks log after closing their queue, so later stages may overtake their lines.
  const unordered = [
    `${lbl} all fetcher segments done, fetcherChan closed`,
    `${lbl} all parser workers done, parserChan closed`,
  ];
  if (lsis.length === 0) ordered.push(`${lbl} no indexes to check`);
  for (const l of lsis) {
    ordered.push(
      `${lbl} start checking index[${l.name}]`,
      `${lbl} close fetcherIndex for index[${l.name}]`,
      `${lbl} close executorIndexPeer for index[${l.name}]`,
      `${lbl} finish checking index[${l.name}]`,
    );
    unordered.push(`${lbl} start fetcherIndex for index[${l.name}]`, `${lbl} start executorIndexPeer for index[${l.name}]`);
  }
  ordered.push(completedLine(counts), ...END_BANNER);
  return { lbl, ordered, unordered };
}

// Asserts the INFO lines of a completed check.
export function assertCompletedRun(run, params) {
  const exp = expectedInfo(params);
  assertMessages(maskFoundLsi(run.info, exp.lbl, params.lsis ?? []), exp);
  return exp.lbl;
}
