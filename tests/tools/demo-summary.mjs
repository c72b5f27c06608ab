// Prints a short summary of a quorlet report for the demo: the counts of each record kind and
// one line per finding.
//
//   node tests/tools/demo-summary.mjs REPORT_FILE
import { readFileSync } from 'node:fs';

const file = process.argv[2];
let report;
try {
  report = JSON.parse(readFileSync(file, 'utf8'));
} catch (e) {
  console.log(`the report ${file} is not complete JSON (${e.message}); the run ended early`);
  process.exit(1);
}

const byType = new Map();
for (const r of report.records) byType.set(r.type, (byType.get(r.type) ?? 0) + 1);
console.log('records by type:');
for (const [type, n] of byType) console.log(`  ${String(n).padStart(4)}  ${type}`);

const keyText = (key) => Object.entries(key ?? {}).map(([k, v]) => `${k}=${v}`).join(' ');
// A real table can hold thousands of findings: show the first few, the report has them all.
const SHOWN = 20;
console.log('findings:');
for (const r of report.records.slice(0, SHOWN)) {
  const where = r.index_name ? `[index ${r.index_name}] ` : '';
  switch (r.type) {
    case 'item_diff':
    case 'index_item_diff':
      console.log(`  ${where}${keyText(r.key)}: ${r.cmp_diff}`);
      break;
    case 'item_missing_in_peer':
    case 'index_item_missing_in_peer':
      console.log(`  ${where}${keyText(r.key)}: missing in ${r.missing_in}`);
      break;
    case 'item_error':
    case 'index_item_error':
      console.log(`  ${where}${keyText(r.key)}: error ${r.error.replace(/\s+/g, ' ')}`);
      break;
    case 'table_schema_diff':
    case 'table_outline_error':
      console.log(`  ${r.error}`);
      break;
    case 'table_summary':
    case 'index_summary': {
      const s = r.summary;
      console.log(`  ${where || '[table] '}compared=${s.compared} diff=${s.diff} missing=${s.missing} error=${s.error}`);
      break;
    }
    default:
      console.log(`  ${r.type}`);
  }
}
if (report.records.length > SHOWN) console.log(`  ... and ${report.records.length - SHOWN} more records in ${file}`);
