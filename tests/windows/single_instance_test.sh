#!/usr/bin/env bash
# Two starts of the Windows executable on one profile: the second finds the first
# running, asks it through its settings service to bring its window forward and to go
# to the second start's -url, and ends at once without starting a browser or touching
# the profile. Then the first ends as usual when its window is closed.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/session_lib.sh"

start_desktop
foreign=$(sed -n 's/^foreign //p' "$work/desktop.out")
profile="$work/单一 profile"
wprofile=$(winpath "$profile")
start_client "$exe" -url "$desktop/" -profile "$wprofile"
wait_banner
[[ -n $port ]] || { echo "no banner: $(client_says)" >&2; exit 1; }
wait_for 600 eval 'window_shows "$desktop/" "Test Desktop" || client_ended' || true
[[ -n $target ]] || { echo "the app window never showed the test desktop (client: $(client_says))" >&2; exit 1; }
pid_before=$(cat "$profile/client.pid")

# The would-be browser of the second start records its arguments if it is ever started.
record="$work/second-browser-args.txt"
export HXD_BROWSER_RECORD
HXD_BROWSER_RECORD=$(winpath "$record")
run second "" -chrome "$(winpath "$child_exe")" -profile "$wprofile" -url "$foreign/elsewhere"
expect_status 0 "the second start" second
[[ $(cat "$work/second.out") == "客户端已在运行（用户目录 $wprofile），已切换到它的窗口。" ]] ||
  fail "the second start said: $(cat "$work/second.out") $(cat "$work/second.err")"
[[ ! -e $record ]] || fail "the second start started a browser: $(cat "$record")"
[[ $(cat "$profile/client.pid") == "$pid_before" ]] || fail "client.pid changed to $(cat "$profile/client.pid")"
client_ended && fail "the first client ended: $(client_says)"

wait_for 300 window_shows "$foreign/elsewhere" "Foreign /elsewhere" ||
  fail "the first client's window did not go to $foreign/elsewhere (client: $(client_says))"

if [[ -n $target ]]; then
  close_window
  wait_client
  [[ $status == 0 ]] || fail "the first client ended with status $status: $(client_says)"
fi
finish
