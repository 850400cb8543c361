#!/usr/bin/env bash
# The Windows client's settings service and an update run through it: the endpoints
# answer over loopback and refuse other sites; an unsigned release is refused, as the
# executable has a (test) publisher key built in, and so are the publisher's own signed
# older release and its signed Linux executable served in the new release's place;
# once the packaging script has signed the new release with that key, the update from
# the loopback tree replaces the running executable (renamed aside while it runs),
# restarts the client from the new file, and the restarted client removes the previous
# one.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/session_lib.sh"
package="$(cd "$(dirname "$0")/../.." && pwd)/scripts/package-update-tree.sh"
name=halvix-desktop-windows.exe
signing_key=${HXD_TEST_UPDATE_PRIVATE_KEY:-}
[[ -f $signing_key ]] || { echo "no update signing key (HXD_TEST_UPDATE_PRIVATE_KEY): '$signing_key'" >&2; exit 1; }

# The published build: the same program with trailing bytes that tell the files apart,
# under a version above the running one.
current=$(timeout 120 "${wine[@]}" "$exe" --version | sed -n 's/^halvix-desktop //p')
[[ -n $current ]] || { echo "the executable named no version" >&2; exit 1; }
newer=99.0.0
cp "$exe" "$work/published.exe"
printf '\npublished as %s\n' "$newer" >>"$work/published.exe"
tree="$work/tree"
"$package" -o "$tree" -v "$current" --windows "$exe" >/dev/null
"$package" -o "$tree" -v "$newer" --windows "$work/published.exe" >/dev/null
cmp -s "$tree/windows/$newer/$name" "$work/published.exe" || fail "the tree does not hold the published build"
[[ $(cat "$tree/windows/$newer/$name.sha256") == "$(sha256sum "$work/published.exe" | cut -d' ' -f1)  $name" ]] ||
  fail "checksum file: $(cat "$tree/windows/$newer/$name.sha256")"
grep -q "href=\"$current/\"" "$tree/windows/index.html" && grep -q "href=\"$newer/\"" "$tree/windows/index.html" ||
  fail "the listing lacks a version: $(cat "$tree/windows/index.html")"

python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$tree" >"$work/tree.out" 2>&1 &
cleanups+=("kill $!")
wait_for 100 grep -q '^Serving HTTP' "$work/tree.out" || { echo "no update tree server: $(cat "$work/tree.out")" >&2; exit 1; }
export HALVIX_DESKTOP_UPDATE_URL="http://127.0.0.1:$(sed -n 's/^Serving HTTP on [^ ]* port \([0-9]*\).*/\1/p' "$work/tree.out")"

start_desktop
installed="$work/安装 目录"
mkdir -p "$installed"
cp "$exe" "$installed/$name"
profile="$work/profile"
debug_port=$(free_port)
until conf_port=$(free_port) && [[ $conf_port != "$debug_port" ]]; do :; done
start_client "$installed/$name" -url "$desktop/" -profile "$(winpath "$profile")" -port "$debug_port" -conf-port "$conf_port"
wait_banner
[[ -n $port && -n $conf ]] || { echo "no banner with the settings page: $(client_says)" >&2; exit 1; }
wait_for 600 eval 'window_shows "$desktop/" "Test Desktop" || client_ended' || true
[[ -n $target ]] || { echo "the app window never showed the test desktop (client: $(client_says))" >&2; exit 1; }
first_pid=$(cat "$profile/client.pid")
first_target=$target

# request <name> <curl arguments...>: the status in $work/<name>.status, the body in $work/<name>.
request() {
  local name=$1
  shift
  curl -s --max-time 10 -o "$work/$name" -w '%{http_code}' "$@" >"$work/$name.status" || echo 000 >"$work/$name.status"
}
expect_code() { [[ $(cat "$work/$1.status") == "$2" ]] || fail "$1: status $(cat "$work/$1.status"), wanted $2 ($(head -c 300 "$work/$1"))"; }
own=(-H "Origin: $conf")

request page "$conf/"
expect_code page 200
expect_in page "<title>Halvix · 服务器设置</title>"
request rebound -H "Host: attacker.example:${conf##*:}" "$conf/"
expect_code rebound 403
request foreign -H "Origin: http://attacker.example" -d '{"url":"http://attacker.example"}' "$conf/api/connect"
expect_code foreign 403
expect_in foreign "拒绝来自其它网页的请求"
request badbody "${own[@]}" -d 'not json' "$conf/api/connect"
expect_code badbody 400
request getupdate "$conf/api/update"
expect_code getupdate 405

latest_known() {
  request version "$conf/api/version?fresh=1"
  grep -q "\"latest\":\"$newer\"" "$work/version" && grep -q '"hasUpdate":true' "$work/version"
}
wait_for 100 latest_known || fail "the version check never saw $newer: $(cat "$work/version")"
expect_in version "\"current\":\"$current\""

# refused <name> <error>: an update started from the page ends with `error`, offers
# itself again, and leaves the executable as it was, alone in its directory.
refused() {
  local label=$1 want="\"error\":\"$2\""
  request "$label" "${own[@]}" -X POST "$conf/api/update"
  expect_code "$label" 200
  ended() {
    request version "$conf/api/version"
    grep -q '"updating":false' "$work/version" && grep -qF -- "$want" "$work/version"
  }
  wait_for 300 ended || fail "$label: the update did not end with $want: $(cat "$work/version")"
  expect_in version '"hasUpdate":true'
  cmp -s "$installed/$name" "$exe" || fail "$label: the refused update changed the executable"
  [[ $(ls -A "$installed") == "$name" ]] || fail "$label: the refused update left files: $(ls -A "$installed")"
}
# serve_as_newer <directory> <file name>: the files published there in the new release's place.
serve_as_newer() {
  local from=$1 file=$2 suffix
  for suffix in "" .sha256 .manifest.json .manifest.json.sig; do
    cp "$from/$file$suffix" "$tree/windows/$newer/$name$suffix"
  done
}

# Unsigned, the release is refused before anything beside the executable changes, and
# the page learns why.
refused unsigned "更新包签名无效，已放弃替换: 缺少签名清单 $HALVIX_DESKTOP_UPDATE_URL/windows/$newer/$name.manifest.json: HTTP 404"

# Signed by the publisher but not the release the client chose: its own older version,
# and its Linux executable of the new version.
"$package" -o "$tree" -v "$current" --windows "$exe" --sign "$signing_key" >/dev/null
serve_as_newer "$tree/windows/$current" "$name"
refused older "更新包清单不符，已放弃替换: 清单的版本为 $current，应为 $newer"
printf 'a Linux build\n' >"$work/linux-build"
"$package" -o "$tree" -v "$newer" --linux "$work/linux-build" --sign "$signing_key" >/dev/null
serve_as_newer "$tree/linux/$newer" halvix-desktop-linux
refused linux "更新包清单不符，已放弃替换: 清单的平台为 linux，应为 windows"

"$package" -o "$tree" -v "$newer" --windows "$work/published.exe" --sign "$signing_key" >/dev/null
[[ -s "$tree/windows/$newer/$name.manifest.json.sig" ]] || fail "the packaging script wrote no signed manifest"

# From here on a restarted client runs outside the test's reach but for its process id.
restarted_pid() { local pid; pid=$(cat "$profile/client.pid" 2>/dev/null) && [[ -n $pid && $pid != "$first_pid" ]] && echo "$pid"; }
cleanups+=('pid=$(restarted_pid) && "${wine[@]}" taskkill /f /pid "$pid" >/dev/null')
request update "${own[@]}" -X POST "$conf/api/update"
expect_code update 200
set +e
wait $client
status=$?
set -e
[[ $status == 0 ]] || fail "the updating client ended with status $status: $(client_says)"
expect_in client.out "自动更新完成，重启客户端…"
cmp -s "$installed/$name" "$work/published.exe" || fail "the installed executable is not the published build"

# The restarted client writes no output anywhere the test can read; it shows itself
# through its profile, the same DevTools port, and a window of its own.
wait_for 300 restarted_pid >/dev/null || fail "no restarted client wrote its process id (still $(cat "$profile/client.pid"))"
new_window() { window_shows "$desktop/" "Test Desktop" && [[ $target != "$first_target" ]]; }
wait_for 600 new_window || fail "the restarted client's window never showed the test desktop"
wait_for 100 eval '[[ ! -e "$installed/$name.old" ]]' || fail "the previous executable is still there: $installed/$name.old"
[[ $(ls -A "$installed") == "$name" ]] || fail "the update left files: $(ls -A "$installed")"

# Closing the restarted client's window ends it.
if pid=$(restarted_pid) && new_window; then
  close_window
  "${wine[@]}" "$child_exe" wait-exit "$pid" 60000 || fail "the restarted client did not end after its window closed"
fi
finish
