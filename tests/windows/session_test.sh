#!/usr/bin/env bash
# A whole session of the Windows client under Wine: it starts Chromium (the Linux test
# wrapper, reached through a Windows stand-in, see wine_browser_shim.cpp), opens a
# loopback page in the app window, and ends when that window is closed.
source "$(dirname "$0")/lib.sh"
shim_exe="$(dirname "$child_exe")/hxd_wine_browser_shim.exe"

mkdir -p "$work/site"
echo '<!doctype html><title>会话</title><p>桌面</p>' >"$work/site/index.html"
python3 -u -m http.server --bind 127.0.0.1 0 --directory "$work/site" >"$work/http.log" 2>&1 &
cleanups+=("kill $!")
for _ in $(seq 100); do
  site_port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$work/http.log" | head -n1)
  [[ -n $site_port ]] && break
  sleep 0.1
done
[[ -n $site_port ]] || { echo "no page server" >&2; exit 1; }
site="http://127.0.0.1:$site_port/"

export HXD_WINE_CHROMIUM="$(cd "$(dirname "$0")" && pwd)/wine-chromium.sh"
export HXD_CHROMIUM_PIDFILE="$work/chromium.pid"
cleanups+=('[[ -s $HXD_CHROMIUM_PIDFILE ]] && kill "$(cat "$HXD_CHROMIUM_PIDFILE")"')

profile="$work/会话 profile"
timeout 180 "${wine[@]}" "$exe" -chrome "$(winpath "$shim_exe")" -url "$site" -profile "$(winpath "$profile")" \
  >"$work/client.out" 2>"$work/client.err" &
client=$!
cleanups+=("kill $client")

port=""
for _ in $(seq 600); do
  port=$(sed -n 's/^  调试端口: \([0-9]*\)$/\1/p' "$work/client.out")
  [[ -n $port ]] && break
  kill -0 $client 2>/dev/null || break
  sleep 0.1
done
[[ -n $port ]] || { echo "no banner: $(cat "$work/client.out" "$work/client.err")" >&2; exit 1; }

# The app window, once it shows the page.
target=""
for _ in $(seq 600); do
  target=$(curl -s --max-time 2 "http://127.0.0.1:$port/json/list" | python3 -c '
import json, sys
try:
    pages = json.load(sys.stdin)
except ValueError:
    sys.exit()
for p in pages:
    if p.get("type") == "page" and p.get("url") == sys.argv[1]:
        print(p["id"])
        break
' "$site" || true)
  [[ -n $target ]] && break
  kill -0 $client 2>/dev/null || break
  sleep 0.1
done
[[ -n $target ]] || fail "the app window never showed $site (client: $(cat "$work/client.out" "$work/client.err"))"

if [[ -n $target ]]; then
  curl -s --max-time 5 "http://127.0.0.1:$port/json/close/$target" >/dev/null || true
  set +e
  wait $client
  status=$?
  set -e
  [[ $status == 0 ]] || fail "the client ended with status $status: $(cat "$work/client.err")"
  # Closing the window ends the main target, the DevTools connection and the browser
  # in quick succession; the client names whichever it saw first.
  grep -qE '^(主窗口已关闭，桌面客户端退出。|CDP 连接断开，桌面客户端退出。|桌面客户端已退出。)$' "$work/client.out" ||
    fail "no ending message: $(cat "$work/client.out")"
  echo "ending: $(tail -n1 "$work/client.out")"
fi
finish
