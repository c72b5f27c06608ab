// Working directories and configuration files for one quorlet run.
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { DDB_ENDPOINT, SOURCE_KEY, TARGET_KEY, SECRET } from './ddb.mjs';

// A fresh temporary working directory; remove it with removeWorkDir.
export function makeWorkDir(prefix = 'quorlet-e2e-') {
  return mkdtempSync(path.join(tmpdir(), prefix));
}

export function removeWorkDir(dir) {
  rmSync(dir, { recursive: true, force: true });
}

function tomlValue(v) {
  if (typeof v === 'string') return JSON.stringify(v);
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  if (Array.isArray(v)) return `[${v.map(tomlValue).join(', ')}]`;
  throw new Error(`no TOML form for ${v}`);
}

function tomlLines(obj) {
  return Object.entries(obj)
    .filter(([, v]) => v !== undefined)
    .map(([k, v]) => `${k} = ${tomlValue(v)}`);
}

// The configuration of a run between two tables of DynamoDB Local, the source one under
// SOURCE_KEY's account and the target one under TARGET_KEY's (override with source/target).
//   top: top-level keys laid over quick test defaults (qps_full high, report in "out/report.json").
export function configText({ sourceTable, targetTable, top = {}, source = {}, target = {} }) {
  const topKeys = {
    log_level: 'info',
    qps_full: 100000,
    qps_full_batch_num: 100,
    diff_output_file: 'out',
    diff_output_json: 'report.json',
    ...top,
  };
  const side = (table, key, extra) => ({
    table,
    endpoint_url: DDB_ENDPOINT,
    region: 'us-east-1',
    access_key_id: key,
    secret_access_key: SECRET,
    ...extra,
  });
  return [
    ...tomlLines(topKeys),
    '',
    '[source]',
    ...tomlLines(side(sourceTable, SOURCE_KEY, source)),
    '',
    '[target]',
    ...tomlLines(side(targetTable ?? sourceTable, TARGET_KEY, target)),
    '',
  ].join('\n');
}

// Writes config.toml into `dir` and returns the options written, for assertions.
export function writeConfig(dir, options) {
  writeFileSync(path.join(dir, 'config.toml'), configText(options));
}
