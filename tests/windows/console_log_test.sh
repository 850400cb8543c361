#!/usr/bin/env bash
# A client started without a console (output on the null device, as a start from
# Explorer leaves it) copies its lines into client.log in the profile, stamped; one
# whose output is redirected to a file writes no log.
source "$(dirname "$0")/lib.sh"

profile="$work/日志 profile"
wprofile=$(winpath "$profile")
missing='C:\没有\chrome.exe'

set +e
timeout 120 "${wine[@]}" "$exe" -profile "$wprofile" -chrome "$missing" </dev/null >/dev/null 2>&1
status=$?
set -e
[[ $status == 1 ]] || fail "a start without a browser: exit status $status, wanted 1"
log="$profile/client.log"
if [[ -f $log ]]; then
  grep -qE "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} halvix-desktop: 指定的浏览器不存在: C:\\\\没有\\\\chrome.exe$" "$log" ||
    fail "client.log lacks the stamped failure: $(head -c 500 "$log")"
else
  fail "no client.log in the profile: $(ls -la "$profile" 2>&1)"
fi

rm -rf "$profile"
run redirected "" -profile "$wprofile" -chrome "$missing"
expect_status 1 "a start without a browser, output redirected" redirected
expect_in redirected.err "halvix-desktop: 指定的浏览器不存在: $missing"
[[ ! -e $log ]] || fail "a client whose output is read wrote a log: $(cat "$log")"
finish
