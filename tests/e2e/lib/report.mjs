// Reading the JSON difference report and asserting it byte for byte.
//
// The report is one JSON object spread over lines: a header line, one line per record, and a
// closing "]}" line. Records are compared as exact texts: the expected record is written as an
// object literal in member order and encoded like the report encodes (compact, with <, >, &,
// U+2028 and U+2029 escaped), and only the time stamp is masked after its form was checked.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';

const REPORT_TIME = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?(Z|[+-]\d\d:\d\d)$/;
const WHOLE_SECONDS = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)$/;

// Encodes a value as the report does.
export function reportJson(value) {
  return JSON.stringify(value)
    .replace(/"\\u0000exact number:(-?\d+)"/g, '$1')
    .replace(/</g, '\\u003c')
    .replace(/>/g, '\\u003e')
    .replace(/&/g, '\\u0026')
    .replace(/\u2028/g, '\\u2028')
    .replace(/\u2029/g, '\\u2029');
}

// Base64 text of a byte string given as text or bytes, as the report writes binary values.
export function b64(bytes) {
  return Buffer.from(bytes).toString('base64');
}

export function reportPath(workDir, dir = 'out', file = 'report.json') {
  return path.join(workDir, dir, file);
}

// Reads and splits the report. `closed` tells whether it ends with its tail; a closed report
// must also parse as a whole. Each record is { line, ts, masked, value }.
export function readReport(file) {
  const text = readFileSync(file, 'utf8');
  const lines = text.split('\n');
  const header = lines[0];
  assert.ok(
    header.startsWith('{"meta":{"schema_version":"1","start_time":"'),
    `header line starts wrongly: ${header}`,
  );
  assert.ok(header.endsWith(',"records":['), `header line ends wrongly: ${header}`);
  const meta = JSON.parse(header.slice('{"meta":'.length, -',"records":['.length));
  assert.match(meta.start_time, REPORT_TIME);

  const closed = text.endsWith('\n]}\n');
  let body;
  if (closed) {
    JSON.parse(text); // the whole file is one JSON object
    body = lines.slice(1, -2); // drop "]}" and the empty string after the final newline
    if (body.length === 1 && body[0] === '') body = []; // no records: one empty line
  } else {
    body = lines.slice(1).filter((l, i, all) => !(i === all.length - 1 && l === ''));
  }
  const records = body.map((line, i) => {
    const last = i === body.length - 1;
    // every record line but the last ends with the separator's comma
    if (!last) assert.ok(line.endsWith(','), `record line without comma: ${line}`);
    const json = last ? line : line.slice(0, -1);
    assert.ok(!json.endsWith(','), `last record line ends with a comma: ${line}`);
    const value = JSON.parse(json);
    const m = /^\{"ts":"([^"]*)",/.exec(json);
    assert.ok(m, `record does not open with ts: ${json}`);
    return { line: json, ts: m[1], masked: json.replace(m[0], '{"ts":"TS",'), value };
  });
  return { text, header, meta, closed, records };
}

// The header line expected for a run, with start_time masked.
export function assertHeader(report, meta) {
  const masked = report.header.replace(/"start_time":"[^"]*"/, '"start_time":"TS"');
  assert.equal(masked, `{"meta":${reportJson({ schema_version: '1', start_time: 'TS', ...meta })},"records":[`);
}

// A table description as the header carries it.
export function tableDesc(name, pk, sk, lsis = []) {
  const d = { table_name: name, primary_key: { partition_key: pk, ...(sk ? { sort_key: sk } : {}) } };
  if (lsis.length) {
    d.lsis = lsis.map(([n, s]) => ({ name: n, partition_key: pk, ...(s ? { sort_key: s } : {}) }));
  }
  return d;
}

// The option members of the header with the test defaults of configText.
export function metaFor({ sourceTable, targetTable, top = {}, sourceDesc, targetDesc }) {
  const meta = {
    check_mode: top.check_mode ?? 'source',
    sample: top.sample ?? 0,
    scan_parallel: top.scan_parallel ?? 1,
    check_parallel: top.check_parallel ?? 8,
    qps_full: top.qps_full ?? 100000,
    qps_full_batch_num: top.qps_full_batch_num ?? 100,
    source_table: sourceTable,
    target_table: targetTable ?? sourceTable,
  };
  if (sourceDesc) meta.source_desc = sourceDesc;
  if (targetDesc) meta.target_desc = targetDesc;
  return meta;
}

// Asserts the records in groups: each group is a list of expected records that may come in any
// order among themselves, and the groups follow each other in the file. An expected `cmp_diff`
// given as a list stands for its entries joined by "; " in any order.
export function assertRecords(report, groups) {
  const expectedCount = groups.reduce((n, g) => n + g.length, 0);
  assert.equal(
    report.records.length,
    expectedCount,
    `record count; records:\n${report.records.map((r) => r.line).join('\n')}`,
  );
  let at = 0;
  for (const group of groups) {
    const actual = report.records.slice(at, at + group.length);
    at += group.length;
    for (const r of actual) {
      const want = r.value.type === 'table_schema_diff' ? WHOLE_SECONDS : REPORT_TIME;
      assert.match(r.ts, want, `time stamp of ${r.line}`);
    }
    const expected = group.map((e) => {
      if (!Array.isArray(e.cmp_diff)) return `{"ts":"TS",${reportJson(e).slice(1)}`;
      // The entries of a difference text come in no fixed order: find the record of this key
      // and take its text when it holds exactly the expected entries.
      const keyText = reportJson(e.key);
      const match = actual.find((r) => reportJson(r.value.key) === keyText);
      let text = e.cmp_diff.join('; ');
      if (match && typeof match.value.cmp_diff === 'string') {
        const got = match.value.cmp_diff.split('; ').sort();
        if (JSON.stringify(got) === JSON.stringify([...e.cmp_diff].sort())) text = match.value.cmp_diff;
      }
      return `{"ts":"TS",${reportJson({ ...e, cmp_diff: text }).slice(1)}`;
    });
    assert.deepEqual(
      actual.map((r) => r.masked).sort(),
      expected.sort(),
    );
  }
}
