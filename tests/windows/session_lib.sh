# Shared by the tests that run whole sessions of the Windows executable under Wine:
# the Linux test web desktop, the browser reached through a Windows stand-in (see
# wine_browser_shim.cpp), the client's banner and its app window. Sourced after lib.sh.
shim_exe="$(dirname "$child_exe")/hxd_wine_browser_shim.exe"

export HXD_WINE_CHROMIUM="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wine-chromium.sh"
export HXD_CHROMIUM_PIDFILE="$work/chromium.pid"
cleanups+=('[[ -s $HXD_CHROMIUM_PIDFILE ]] && kill "$(cat "$HXD_CHROMIUM_PIDFILE")"')

# wait_for <tries> <command...>: runs the command every 0.1 s until it succeeds.
wait_for() {
  local tries=$1
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# start_desktop: the Linux test web desktop on a free loopback port, at $desktop.
start_desktop() {
  local bin=${HXD_TEST_DESKTOP:-}
  [[ -x $bin ]] || {
    echo "no Linux test web desktop at '$bin' (configure with -DHXD_HOST_TEST_DESKTOP, as scripts/build-windows.sh does)" >&2
    exit 1
  }
  : >"$work/desktop.out"
  "$bin" --port 0 >"$work/desktop.out" 2>&1 &
  cleanups+=("kill $!")
  wait_for 100 grep -q '^foreign ' "$work/desktop.out" || { echo "the test desktop did not start: $(cat "$work/desktop.out")" >&2; exit 1; }
  desktop=$(sed -n 's/^desktop //p' "$work/desktop.out")
}

# start_client <program.exe> <client arguments...>: the client in the background with
# the stand-in as its browser; its Wine process is $client, its output in
# $work/client.out and $work/client.err.
start_client() {
  local program=$1
  shift
  : >"$work/client.out"
  : >"$work/client.err"
  timeout 180 "${wine[@]}" "$program" -chrome "$(winpath "$shim_exe")" "$@" >"$work/client.out" 2>"$work/client.err" &
  client=$!
  cleanups+=("kill $client")
}
client_says() { cat "$work/client.out" "$work/client.err"; }
client_ended() { ! kill -0 "$client" 2>/dev/null; }
# wait_client: waits for the client to end; its exit status is then in $status.
wait_client() {
  set +e
  wait "$client"
  status=$?
  set -e
}

# wait_banner: waits for the client's banner; sets $port (DevTools) and $conf (the
# settings page's address, when the service is up), $port empty when the client ended
# without one.
banner_read() {
  port=$(sed -n 's/^  调试端口: \([0-9]*\)$/\1/p' "$work/client.out")
  conf=$(sed -n 's/^  设置页:   \(http:[^（]*\)（.*$/\1/p' "$work/client.out")
  [[ -n $port ]]
}
wait_banner() { wait_for 600 eval 'banner_read || client_ended' || true; }

# window_shows <url> <title>: true once the browser on $port has a page at <url> with
# <title>, whose target id is then in $target.
window_shows() {
  target=$(curl -s --max-time 2 "http://127.0.0.1:$port/json/list" | python3 -c '
import json, sys
try:
    pages = json.load(sys.stdin)
except ValueError:
    sys.exit()
for p in pages:
    if p.get("type") == "page" and p.get("url") == sys.argv[1] and p.get("title") == sys.argv[2]:
        print(p["id"])
        break
' "$1" "$2" || true)
  [[ -n $target ]]
}

# close_window: closes the page $target, as a user closing the app window.
close_window() { curl -s --max-time 5 "http://127.0.0.1:$port/json/close/$target" >/dev/null || true; }

# free_port: a loopback port nobody listens on right now.
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
