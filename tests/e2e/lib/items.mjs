// The report's decoded form of items given as raw attribute maps: the expected `key`,
// `base_item` and `peer_item` members. Map members are sorted by name as the report writes
// them; sets keep the order given, so tests put sets with more than one member only into items
// that produce no record.
// A whole number that a double cannot hold is written with its own digits: reportJson turns
// this marker into them.
export const EXACT_NUMBER = '\u0000exact number:';
function reportNumber(text) {
  if (/^-?[1-9]\d*$/.test(text) && String(Number(text)) !== text) return EXACT_NUMBER + text;
  return Number(text);
}

export function asReport(av) {
  if (av.NULL !== undefined) return null;
  if (av.B !== undefined) return Buffer.from(av.B).toString('base64');
  if (av.BOOL !== undefined) return av.BOOL;
  if (av.BS !== undefined) return av.BS.map((b) => Buffer.from(b).toString('base64'));
  if (av.L !== undefined) return av.L.map(asReport);
  if (av.M !== undefined) return itemAsReport(av.M);
  if (av.N !== undefined) return reportNumber(av.N);
  if (av.NS !== undefined) return av.NS.map(reportNumber);
  if (av.S !== undefined) return av.S;
  if (av.SS !== undefined) return [...av.SS];
  return null;
}

export function itemAsReport(item) {
  const out = {};
  for (const name of Object.keys(item).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)))) {
    out[name] = asReport(item[name]);
  }
  return out;
}

// The key attributes of an item in the report's form.
export function keyOf(item, ...names) {
  return itemAsReport(Object.fromEntries(names.filter((n) => item[n]).map((n) => [n, item[n]])));
}
