#!/usr/bin/env bash
# A start of the Windows executable with a profile path holding Chinese characters and
# blanks: the directory and client.pid are created, the banner names the path, and the
# browser receives the path as one argument. The "browser" is a small Windows program
# that records its arguments; a loopback server plays its DevTools endpoint.
source "$(dirname "$0")/lib.sh"

profile="$work/张 三/新 profile"
wprofile=$(winpath "$profile")
record="$work/browser-args.txt"

start_devtools_standin "$record"
port=$devtools_port

export HXD_BROWSER_RECORD
HXD_BROWSER_RECORD=$(winpath "$record")
run start "" -profile "$wprofile" -chrome "$(winpath "$child_exe")" -port "$port" -url http://127.0.0.1:8081
[[ -d $profile ]] || fail "the profile directory was not created"
[[ $(cat "$profile/client.pid" 2>/dev/null) =~ ^[0-9]+$ ]] || fail "client.pid: $(cat "$profile/client.pid" 2>&1)"
expect_in start.out "Halvix 桌面客户端已启动"
expect_in start.out "  用户目录: $wprofile"
expect_in start.out "  调试端口: $port"
grep -qxF -- "--user-data-dir=$wprofile" "$record" || fail "the browser did not get the profile as one argument: $(cat "$record")"
grep -qxF -- "--remote-debugging-port=$port" "$record" || fail "debug port argument missing: $(cat "$record")"
[[ $(wc -l <"$record") == 11 ]] || fail "the browser got $(wc -l <"$record") arguments, wanted 11"
! grep -q -- "--remote-allow-origins" "$record" || fail "pages may open the DevTools WebSocket: $(cat "$record")"

# A browser path that does not exist ends start-up with the fatal message (the
# message box returns at once without a display).
run nobrowser "" -profile "$wprofile" -chrome 'C:\没有\chrome.exe'
expect_status 1 "a missing browser" nobrowser
expect_in nobrowser.err 'halvix-desktop: 指定的浏览器不存在: C:\没有\chrome.exe'

finish
