#!/usr/bin/env bash
# Fuzzes the libFuzzer targets of tests/fuzz, each for the given time, starting from its
# committed corpus, and prints each target's executions and what it found.
#   scripts/fuzz.sh [seconds] [target...]
# Seconds default to 60, targets to all of them; HXD_FUZZ_JOBS=2 runs two at once.
# Each run works in build/asan/runs/<target>/: a scratch copy of the corpus that grows
# there, libFuzzer's log, and any input that crashed, leaked or hung (crash-*, leak-*,
# timeout-*, oom-*). The committed corpus is never changed. Exits 1 when anything was found.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
jobs=${HXD_FUZZ_JOBS:-1}
corpora="$root/tests/fuzz/corpus"
if (($# > 0)); then targets=("$@"); else mapfile -t targets < <(ls "$corpora"); fi
for target in "${targets[@]}"; do
  [[ -d "$corpora/$target" ]] || { echo "no such fuzz target: $target" >&2; exit 2; }
done

"$root/scripts/setup.sh"
HXD_BUILD_TARGETS="${targets[*]/#/hxd_fuzz_}" "$root/scripts/build.sh" asan
bin="$root/build/asan/tests/fuzz"
runs="$root/build/asan/runs"

fuzz_one() {
  local target=$1 dir="$runs/$1"
  rm -rf "$dir"
  mkdir -p "$dir/corpus"
  cp "$corpora/$target"/* "$dir/corpus/"
  # The machine is shared: fuzzing yields to builds and tests. A run that takes longer
  # than 10 s for one input counts as a finding (a hostile input that stalls the client).
  local rc=0
  nice -n 10 "$bin/hxd_fuzz_$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$dir/" "$dir/corpus" >"$dir/log" 2>&1 || rc=$?
  echo "$rc" >"$dir/rc"
}

for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  fuzz_one "$target" &
done
wait

found=0
for target in "${targets[@]}"; do
  dir="$runs/$target"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  mapfile -t findings < <(cd "$dir" && ls -d crash-* leak-* timeout-* oom-* 2>/dev/null || true)
  if ((${#findings[@]} > 0)) || [[ $(cat "$dir/rc") != 0 ]]; then
    found=1
    printf '%-18s %12s executions  FOUND: %s (exit %s, see %s/log)\n' "$target" "${execs:-?}" \
      "${findings[*]:-no input saved}" "$(cat "$dir/rc")" "$dir"
  else
    printf '%-18s %12s executions  nothing found, corpus %s inputs\n' "$target" "${execs:-?}" \
      "$(ls "$dir/corpus" | wc -l)"
  fi
done
exit "$found"
