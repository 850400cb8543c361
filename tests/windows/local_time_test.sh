#!/usr/bin/env bash
# The update state's time text takes the zone set in the system, whatever TZ says in
# the Windows environment. Wine sets a process's system zone from the host's TZ when
# the process starts, so each case is a process of its own; the Windows environment
# then holds the same TZ text, which the C runtime would misread (it takes "<-0330>"
# for a zone name and 330 for hours).
source "$(dirname "$0")/lib.sh"

winter=1735787045  # 2025-01-02 03:04:05 UTC
summer=1751425445  # 2025-07-02 03:04:05 UTC
cases=(
  "UTC0|$winter|2025-01-02T03:04:05Z"
  "CST-8|$winter|2025-01-02T11:04:05+08:00"
  "<-0330>3:30|$winter|2025-01-01T23:34:05-03:30"
  "<+0545>-5:45|$winter|2025-01-02T08:49:05+05:45"
  "CET-1CEST,M3.5.0,M10.5.0/3|$summer|2025-07-02T05:04:05+02:00"
)
for c in "${cases[@]}"; do
  IFS='|' read -r zone secs want <<<"$c"
  got=$(TZ=$zone timeout 60 "${wine[@]}" "$child_exe" local-time "$secs" | tr -d '\r')
  [[ $got == "$want" ]] || fail "TZ=$zone: got '$got', wanted '$want'"
done
finish
