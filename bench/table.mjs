// The one table of scripts/bench.sh: every figure beside its contender's from the same
// run, and their ratio (ours / theirs: below 1 is better for costs and times, above 1
// for rates).
// Usage: node table.mjs <rows file>
import { readFileSync } from 'node:fs';

const rows = readFileSync(process.argv[2], 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
const fmt = (v) => (Math.abs(v) >= 100 ? v.toFixed(0) : Math.abs(v) >= 10 ? v.toFixed(1) : v.toFixed(2));
const cells = rows.map((r) => ({ ...r, theirs: r.contender === '-' ? null : r.theirs })).map((r) => [
  r.measure,
  `${fmt(r.ours)} ${r.unit}`,
  r.contender,
  r.theirs === null ? '-' : `${fmt(r.theirs)} ${r.unit}`,
  r.theirs ? (r.ours / r.theirs).toFixed(2) : '-',
]);
const head = ['measure', 'figure', 'against', 'its figure', 'ratio'];
const widths = head.map((h, i) => Math.max(h.length, ...cells.map((c) => c[i].length)));
const line = (c) => '| ' + c.map((x, i) => (i === 0 || i === 2 ? x.padEnd(widths[i]) : x.padStart(widths[i]))).join(' | ') + ' |';
console.log(line(head));
console.log('|' + widths.map((w, i) => (i === 0 || i === 2 ? '-'.repeat(w + 2) : '-'.repeat(w + 1) + ':')).join('|') + '|');
for (const c of cells) console.log(line(c));
