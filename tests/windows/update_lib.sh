# Shared by the tests that update the Windows executable through its settings service
# from a loopback release tree laid out and signed by scripts/package-update-tree.sh.
# Sourced after session_lib.sh.
package="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/package-update-tree.sh"
name=halvix-desktop-windows.exe
signing_key=${HXD_TEST_UPDATE_PRIVATE_KEY:-}
[[ -f $signing_key ]] || { echo "no update signing key (HXD_TEST_UPDATE_PRIVATE_KEY): '$signing_key'" >&2; exit 1; }

# serve_update_tree: a release tree in $tree, served on loopback at
# HALVIX_DESKTOP_UPDATE_URL, with the running version ($current, the executable under
# test) and a newer one ($newer, its build $published), neither signed yet. The newer
# build is the same program announcing a higher version of the same length (every digit
# a 9) wherever its text holds the version; its version resource still names the old one.
serve_update_tree() {
  current=$(timeout 120 "${wine[@]}" "$exe" --version | sed -n 's/^halvix-desktop //p')
  [[ -n $current ]] || { echo "the executable named no version" >&2; exit 1; }
  newer=${current//[0-8]/9}
  [[ $newer != "$current" ]] || { echo "no higher version of the same length than $current" >&2; exit 1; }
  published="$work/published.exe"
  python3 - "$exe" "$published" "$current" "$newer" <<'PY' || exit 1
import re, sys
source, target, old, new = sys.argv[1:]
data = open(source, "rb").read()
data, count = re.subn(rb"(?<![0-9.])" + re.escape(old.encode()) + rb"(?![0-9.])", new.encode(), data)
if count == 0:
    sys.exit(f"no version text {old} in {source}")
open(target, "wb").write(data)
PY
  tree="$work/tree"
  "$package" -o "$tree" -v "$current" --windows "$exe" >/dev/null
  "$package" -o "$tree" -v "$newer" --windows "$published" >/dev/null
  python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$tree" >"$work/tree.out" 2>&1 &
  cleanups+=("kill $!")
  wait_for 100 grep -q '^Serving HTTP' "$work/tree.out" || { echo "no update tree server: $(cat "$work/tree.out")" >&2; exit 1; }
  export HALVIX_DESKTOP_UPDATE_URL="http://127.0.0.1:$(sed -n 's/^Serving HTTP on [^ ]* port \([0-9]*\).*/\1/p' "$work/tree.out")"
}

# sign_newer_release: the publisher's signed manifest of the newer release, which the
# executable's built-in key accepts.
sign_newer_release() {
  "$package" -o "$tree" -v "$newer" --windows "$published" --sign "$signing_key" >/dev/null
  [[ -s "$tree/windows/$newer/$name.manifest.json.sig" ]] || fail "the packaging script wrote no signed manifest"
}

# start_updatable_client <program.exe>: a session of <program.exe> on the test desktop
# with a profile of the test's own ($client_profile), showing its window; its settings
# page is $conf.
start_updatable_client() {
  start_desktop
  client_profile="$work/client-profile"
  debug_port=$(free_port)
  until conf_port=$(free_port) && [[ $conf_port != "$debug_port" ]]; do :; done
  start_client "$1" -url "$desktop/" -profile "$(winpath "$client_profile")" -port "$debug_port" -conf-port "$conf_port"
  wait_banner
  [[ -n $port && -n $conf ]] || { echo "no banner with the settings page: $(client_says)" >&2; exit 1; }
  wait_for 600 eval 'window_shows "$desktop/" "Test Desktop" || client_ended' || true
  [[ -n $target ]] || { echo "the app window never showed the test desktop (client: $(client_says))" >&2; exit 1; }
  first_pid=$(cat "$client_profile/client.pid")
  first_target=$target
}

# request <name> <curl arguments...>: the status in $work/<name>.status, the body in $work/<name>.
request() {
  local name=$1
  shift
  curl -s --max-time 10 -o "$work/$name" -w '%{http_code}' "$@" >"$work/$name.status" || echo 000 >"$work/$name.status"
}
expect_code() { [[ $(cat "$work/$1.status") == "$2" ]] || fail "$1: status $(cat "$work/$1.status"), wanted $2 ($(head -c 300 "$work/$1"))"; }

# latest_known: the client's version check has seen the newer release.
latest_known() {
  request version "$conf/api/version?fresh=1"
  grep -q "\"latest\":\"$newer\"" "$work/version" && grep -q '"hasUpdate":true' "$work/version"
}

# update_and_restart <program.exe>: the update started from the client's settings page
# replaces <program.exe> (renamed aside while it runs) by the newer build, restarts the
# client from the new file, and the restarted client removes the previous one, leaving
# the folder as it was; the program then answers the newer version. The restarted
# client's window is closed at the end, which ends it.
update_and_restart() {
  local program=$1 folder before pid
  folder=$(dirname "$program")
  before=$(ls -A "$folder")
  # The page offers the update only once the client knows of it.
  wait_for 100 latest_known || { fail "the version check never saw $newer: $(cat "$work/version")"; return; }
  # From here on a restarted client runs outside the test's reach but for its process id.
  restarted_pid() { local pid; pid=$(cat "$client_profile/client.pid" 2>/dev/null) && [[ -n $pid && $pid != "$first_pid" ]] && echo "$pid"; }
  cleanups+=('pid=$(restarted_pid) && "${wine[@]}" taskkill /f /pid "$pid" >/dev/null')
  request update -H "Origin: $conf" -X POST "$conf/api/update"
  [[ $(cat "$work/update.status") == 200 ]] ||
    { fail "the update did not start: status $(cat "$work/update.status") ($(cat "$work/update"))"; return; }
  if ! wait_for 600 client_ended; then
    request version "$conf/api/version"
    fail "the updating client did not end: $(cat "$work/version")"
    return
  fi
  wait_client
  [[ $status == 0 ]] || fail "the updating client ended with status $status: $(client_says)"
  expect_in client.out "自动更新完成，重启客户端…"
  cmp -s "$program" "$published" || fail "the program is not the published build"

  # The restarted client writes no output anywhere the test can read; it shows itself
  # through its profile, the same DevTools port, and a window of its own.
  wait_for 300 restarted_pid >/dev/null || fail "no restarted client wrote its process id (still $(cat "$client_profile/client.pid"))"
  new_window() { window_shows "$desktop/" "Test Desktop" && [[ $target != "$first_target" ]]; }
  wait_for 600 new_window || fail "the restarted client's window never showed the test desktop"
  wait_for 100 eval '[[ ! -e "$program.old" ]]' || fail "the previous program is still there: $program.old"
  [[ $(ls -A "$folder") == "$before" ]] || fail "the update left files: $(ls -A "$folder")"
  [[ $(timeout 120 "${wine[@]}" "$program" --version) == "halvix-desktop $newer" ]] ||
    fail "the updated program does not answer $newer"

  # Closing the restarted client's window ends it.
  if pid=$(restarted_pid) && new_window; then
    close_window
    "${wine[@]}" "$child_exe" wait-exit "$pid" 60000 || fail "the restarted client did not end after its window closed"
  fi
}
