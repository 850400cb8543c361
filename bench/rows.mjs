// A figure for the table of scripts/bench.sh (see rows.hpp): appended as one JSON line
// to the file that HXD_BENCH_ROWS names, nothing when it is unset.
import { appendFileSync } from 'node:fs';

export function row(measure, unit, ours, contender, theirs) {
  const file = process.env.HXD_BENCH_ROWS;
  if (!file) return;
  appendFileSync(file, JSON.stringify({ measure, unit, ours, contender, theirs }) + '\n');
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
