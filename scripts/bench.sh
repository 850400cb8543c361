#!/usr/bin/env bash
# Builds the release flavour with the benchmarks and runs them all, each contender in
# the same run as the client; prints each benchmark's own report, then one table of
# every figure beside its contender's and their ratio.
#   scripts/bench.sh [--rounds N] [--commands N] [--soak-seconds N] [--megabytes N]
#                    [--tiny] [--only name,...]
# --rounds: rounds of the page-load, start-up and window-opening benchmarks, whose
#   contenders take turns and whose figures are medians (default 8); --commands: DevTools
#   commands per phase (default 20000); --soak-seconds: length of the soak (default 300); --megabytes: size
#   of the update download (default 200); --tiny: the inputs of the test run; --only:
#   some of cdp_roundtrip interception startup window_open soak cookie_passes
#   settings_service update_download.
set -euo pipefail

# Read whole before it runs, so that editing this file meanwhile cannot change a run.
main() {
  root=$(cd "$(dirname "$0")/.." && pwd)
  rounds=8 commands=20000 soakSeconds=300 megabytes=200 tiny=0
  only="cdp_roundtrip,interception,startup,window_open,soak,cookie_passes,settings_service,update_download"
  while (($#)); do
    case "$1" in
      --rounds) rounds=$2; shift ;;
      --commands) commands=$2; shift ;;
      --soak-seconds) soakSeconds=$2; shift ;;
      --megabytes) megabytes=$2; shift ;;
      --tiny) tiny=1 ;;
      --only) only=$2; shift ;;
      *) sed -n '2,12p' "$0" >&2; exit 2 ;;
    esac
    shift
  done

  declare -A sizes=([cdp_roundtrip]="$commands" [interception]="$rounds" [startup]="$rounds" [window_open]="$rounds"
    [soak]="$soakSeconds" [cookie_passes]="" [settings_service]="" [update_download]="$megabytes")
  for name in ${only//,/ }; do
    [[ -v sizes[$name] ]] || { echo "no such benchmark: $name" >&2; exit 2; }
  done

  HXD_WITH_BENCH=1 "$root/scripts/setup.sh"
  HXD_BENCH=ON HXD_BUILD_TARGETS=hxd_bench "$root/scripts/build.sh" release
  build=$root/build/release
  rows=$(mktemp)
  trap 'rm -f "$rows"' EXIT
  export HXD_BENCH_ROWS=$rows

  echo "load before: $(uptime)"
  if ((tiny)); then
    # The test command's run, whose tiny inputs live beside the targets (bench/CMakeLists.txt).
    (cd "$build" && ctest --output-on-failure -V -L bench -R "^bench_(${only//,/|})\$")
  else
    for name in ${only//,/ }; do
      echo "== $name"
      # shellcheck disable=SC2086  # the sizes are separate words
      bash "$root/bench/$name.sh" "$build" ${sizes[$name]}
    done
  fi
  echo "load after: $(uptime)"
  echo
  node "$root/bench/table.mjs" "$rows"
}
main "$@"
