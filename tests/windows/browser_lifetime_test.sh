#!/usr/bin/env bash
# The browser does not outlive the Windows client: the client's process killed outright,
# as the system ends one when memory runs out, the browser stand-in it started ends with
# it, through the job object the client keeps it in. (The stand-in's own Linux Chromium
# is out of the job's reach; the cleanup ends it.)
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/session_lib.sh"

# host_pids <text...>: the host processes whose command line holds every text. Wine
# shows a Windows process by its Windows command line.
host_pids() {
  local f line t
  for f in /proc/[0-9]*/cmdline; do
    line=$(tr '\0' ' ' <"$f" 2>/dev/null) || continue
    for t in "$@"; do [[ $line == *"$t"* ]] || continue 2; done
    f=${f#/proc/}
    echo "${f%/cmdline}"
  done
}

start_desktop
profile="$work/寿命 profile"
start_client "$exe" -url "$desktop/" -profile "$(winpath "$profile")"
wait_banner
[[ -n $port ]] || { echo "no banner: $(client_says)" >&2; exit 1; }
wait_for 600 eval 'window_shows "$desktop/" "Test Desktop" || client_ended' || true
[[ -n $target ]] || { echo "the app window never showed the test desktop (client: $(client_says))" >&2; exit 1; }

shim=$(host_pids hxd_wine_browser_shim.exe "--remote-debugging-port=$port" | head -n1)
[[ -n $shim ]] || { echo "no browser stand-in runs for port $port" >&2; exit 1; }
# The client's own process, not the timeout that started it (nor this script).
windows_client=$(host_pids halvix-desktop-windows.exe -profile "$(winpath "$work")" | grep -vx "$client" | head -n1)
[[ -n $windows_client ]] || { echo "the client's process was not found" >&2; exit 1; }

kill -KILL "$windows_client"
wait_for 100 eval '! kill -0 "$windows_client" 2>/dev/null' || fail "the client survived SIGKILL"
wait_for 100 eval '! kill -0 "$shim" 2>/dev/null' ||
  fail "the browser stand-in still runs 10 s after its client was killed"
finish
