#!/usr/bin/env bash
# A browser installed where neither its installer's default folder nor the search path
# would lead is found through its App Paths registration: the machine's key of
# msedge.exe, with an environment reference in it, and then the user's key of
# chrome.exe, quoted, in a folder whose name holds Chinese characters and a blank, which
# comes first. The client starts the registered program. The "browsers" are small
# Windows programs that record their arguments; a loopback server plays their DevTools
# endpoint. The keys go again however the test ends: the other tests of the shared
# prefix must find no browser they did not name.
source "$(dirname "$0")/lib.sh"
unset HALVIX_CHROME

keys='HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths\chrome.exe
HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe'
remove_keys() {
  local key
  while IFS= read -r key; do "${wine[@]}" reg delete "$key" /f >/dev/null 2>&1 || true; done <<<"$keys"
}
# What an earlier, interrupted run left would pass for this one's registration.
remove_keys
cleanups+=(remove_keys)

edge="$work/edge/msedge.exe"
chrome="$work/我的 浏览器/chrome.exe"
mkdir -p "$(dirname "$edge")" "$(dirname "$chrome")"
cp "$child_exe" "$edge"
cp "$child_exe" "$chrome"
profile="$work/profile"
record="$work/browser-args.txt"
start_devtools_standin "$record"
export HXD_BROWSER_RECORD HXD_TEST_BROWSERS
HXD_BROWSER_RECORD=$(winpath "$record")
HXD_TEST_BROWSERS=$(winpath "$work")

# started <name> <browser>: a start without -chrome found <browser> and started it.
started() {
  rm -f "$record"
  run "$1" "" -profile "$(winpath "$profile")" -port "$devtools_port" -url http://127.0.0.1:8081
  expect_in "$1.out" "  浏览器:   $(winpath "$2")"
  [[ -s $record ]] && grep -q -- "--remote-debugging-port=$devtools_port" "$record" ||
    fail "$1: the registered browser was not started (client: $(head -c 500 "$work/$1.err"))"
}

"${wine[@]}" reg add 'HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe' /ve /t REG_EXPAND_SZ \
  /d '%HXD_TEST_BROWSERS%\edge\msedge.exe' /f >/dev/null || fail "could not register msedge.exe"
started machine_edge "$edge"

"${wine[@]}" reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths\chrome.exe' /ve \
  /d "\"$(winpath "$chrome")\"" /f >/dev/null || fail "could not register chrome.exe"
started user_chrome "$chrome"
finish
