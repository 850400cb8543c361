#!/usr/bin/env bash
# A browser left on its profile by a Windows client that did not end it (here the browser
# stand-in started by hand, as a client would, with that client's record naming its
# DevTools address): the next start closes it over that address, says so, and opens its
# own window. Windows shows no process the arguments of another, so the record is the only
# way there to know the browser for the profile's.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/session_lib.sh"

start_desktop
profile="$work/遗留 profile"
wprofile=$(winpath "$profile")
orphan_port=$(free_port)
timeout 180 "${wine[@]}" "$shim_exe" "--app=$desktop/" "--user-data-dir=$wprofile" \
  "--remote-debugging-port=$orphan_port" --remote-debugging-address=127.0.0.1 --no-first-run \
  >"$work/orphan.out" 2>&1 &
orphan=$!
cleanups+=("kill $orphan")
address=""
version() {
  address=$(curl -s --max-time 2 "http://127.0.0.1:$orphan_port/json/version" |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["webSocketDebuggerUrl"])' 2>/dev/null || true)
  [[ -n $address ]]
}
wait_for 600 version || { echo "the orphan's browser never answered: $(cat "$work/orphan.out")" >&2; exit 1; }
orphan_chromium=$(cat "$HXD_CHROMIUM_PIDFILE")
cleanups+=("kill $orphan_chromium")
# What the killed client left: its record, the lock no longer held.
printf '{"devtools":"%s","pid":4242,"secret":"","settings":""}\n' "$address" >"$profile/client.lock"

start_client "$exe" -url "$desktop/" -profile "$wprofile"
wait_banner
[[ -n $port ]] || { echo "no banner: $(client_says)" >&2; exit 1; }
expect_in client.out "发现上次遗留的 Chrome（调试端口 $orphan_port），已将其关闭"
[[ $(grep -n '发现上次遗留的' "$work/client.out" | cut -d: -f1) -lt $(grep -n 'Halvix 桌面客户端已启动' "$work/client.out" | cut -d: -f1) ]] ||
  fail "the line came after the banner: $(client_says)"
# Running, not merely waiting to be reaped.
running() { local stat; stat=$(cat "/proc/$1/stat" 2>/dev/null) && [[ ${stat##*) } != Z* ]]; }
wait_for 100 eval '! running "$orphan"' || fail "the orphan's stand-in still runs"
wait_for 100 eval '! running "$orphan_chromium"' || fail "the orphan's Chromium still runs"
wait_for 600 eval 'window_shows "$desktop/" "Test Desktop" || client_ended' || true
[[ -n $target ]] || fail "the client's own window never showed the test desktop (client: $(client_says))"
finish
