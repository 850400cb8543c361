#!/usr/bin/env bash
# A whole session of the Windows client under Wine: it starts Chromium (the Linux test
# wrapper, reached through a Windows stand-in, see wine_browser_shim.cpp), opens the
# test web desktop in the app window over loopback, and ends when that window is
# closed.
source "$(dirname "$0")/lib.sh"
shim_exe="$(dirname "$child_exe")/hxd_wine_browser_shim.exe"
desktop_bin=${HXD_TEST_DESKTOP:-}
[[ -x $desktop_bin ]] || {
  echo "no Linux test web desktop at '$desktop_bin' (configure with -DHXD_HOST_TEST_DESKTOP, as scripts/build-windows.sh does)" >&2
  exit 1
}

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

: >"$work/desktop.out"
"$desktop_bin" --port 0 >"$work/desktop.out" 2>&1 &
cleanups+=("kill $!")
wait_for 100 grep -q '^foreign ' "$work/desktop.out" || { echo "the test desktop did not start: $(cat "$work/desktop.out")" >&2; exit 1; }
desktop=$(sed -n 's/^desktop //p' "$work/desktop.out")

export HXD_WINE_CHROMIUM="$(cd "$(dirname "$0")" && pwd)/wine-chromium.sh"
export HXD_CHROMIUM_PIDFILE="$work/chromium.pid"
cleanups+=('[[ -s $HXD_CHROMIUM_PIDFILE ]] && kill "$(cat "$HXD_CHROMIUM_PIDFILE")"')

profile="$work/会话 profile"
: >"$work/client.out"
: >"$work/client.err"
timeout 180 "${wine[@]}" "$exe" -chrome "$(winpath "$shim_exe")" -url "$desktop/" -profile "$(winpath "$profile")" \
  >"$work/client.out" 2>"$work/client.err" &
client=$!
cleanups+=("kill $client")
client_says() { cat "$work/client.out" "$work/client.err"; }

banner_port() {
  port=$(sed -n 's/^  调试端口: \([0-9]*\)$/\1/p' "$work/client.out")
  [[ -n $port ]] && return 0
  ! kill -0 $client 2>/dev/null # no use waiting once the client has ended
}
wait_for 600 banner_port
[[ -n $port ]] || { echo "no banner: $(client_says)" >&2; exit 1; }

# The app window, once it shows the desktop.
app_window() {
  target=$(curl -s --max-time 2 "http://127.0.0.1:$port/json/list" | python3 -c '
import json, sys
try:
    pages = json.load(sys.stdin)
except ValueError:
    sys.exit()
for p in pages:
    if p.get("type") == "page" and p.get("url") == sys.argv[1] and p.get("title") == "Test Desktop":
        print(p["id"])
        break
' "$desktop/" || true)
  [[ -n $target ]] && return 0
  ! kill -0 $client 2>/dev/null
}
wait_for 600 app_window
[[ -n $target ]] || fail "the app window never showed the test desktop at $desktop/ (client: $(client_says))"

if [[ -n $target ]]; then
  curl -s --max-time 5 "http://127.0.0.1:$port/json/close/$target" >/dev/null || true
  set +e
  wait $client
  status=$?
  set -e
  [[ $status == 0 ]] || fail "the client ended with status $status: $(client_says)"
  # Closing the window ends the main target, the DevTools connection and the browser
  # in quick succession; the client names whichever it saw first.
  grep -qE '^(主窗口已关闭，桌面客户端退出。|CDP 连接断开，桌面客户端退出。|桌面客户端已退出。)$' "$work/client.out" ||
    fail "no ending message: $(client_says)"
  echo "ending: $(tail -n1 "$work/client.out")"
fi
finish
