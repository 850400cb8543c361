#!/usr/bin/env bash
# The Windows client's settings service and an update run through it: the endpoints
# answer over loopback and refuse other sites; an unsigned release is refused, as the
# executable has a (test) publisher key built in, and so are the publisher's own signed
# older release and its signed Linux executable served in the new release's place;
# once the packaging script has signed the new release with that key, the update from
# the loopback tree replaces the running executable and restarts the client from the new
# file (see update_and_restart).
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/session_lib.sh"
source "$(dirname "$0")/update_lib.sh"

serve_update_tree
cmp -s "$tree/windows/$newer/$name" "$published" || fail "the tree does not hold the published build"
[[ $(cat "$tree/windows/$newer/$name.sha256") == "$(sha256sum "$published" | cut -d' ' -f1)  $name" ]] ||
  fail "checksum file: $(cat "$tree/windows/$newer/$name.sha256")"
grep -q "href=\"$current/\"" "$tree/windows/index.html" && grep -q "href=\"$newer/\"" "$tree/windows/index.html" ||
  fail "the listing lacks a version: $(cat "$tree/windows/index.html")"

installed="$work/安装 目录"
mkdir -p "$installed"
cp "$exe" "$installed/$name"
start_updatable_client "$installed/$name"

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

sign_newer_release
update_and_restart "$installed/$name"
finish
