#!/usr/bin/env bash
# The Windows client whose output leads nowhere (a pipe whose reader has gone, as after
# `| head -1`, or a console that was closed) runs its whole session as usual: every
# message it writes fails, none of them ends it, and its ending still stops the browser.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/session_lib.sh"

start_desktop
port=$(free_port)
mkfifo "$work/out.fifo"
: >"$work/client.err"
timeout 180 "${wine[@]}" "$exe" -chrome "$(winpath "$shim_exe")" -url "$desktop/" -port "$port" \
  -profile "$(winpath "$work/profile")" >"$work/out.fifo" 2>"$work/client.err" &
client=$!
cleanups+=("kill $client")
# The client's side opens once a reader does; with the reader closed again at once, each
# write it makes finds no reader.
exec {reader}<"$work/out.fifo"
exec {reader}<&-

wait_for 600 eval 'window_shows "$desktop/" "Test Desktop" || client_ended' || true
[[ -n $target ]] || fail "the app window never showed the test desktop (client: $(cat "$work/client.err"))"

if [[ -n $target ]]; then
  close_window
  wait_client
  [[ $status == 0 ]] || fail "the client ended with status $status: $(cat "$work/client.err")"
  browser_gone() { ! kill -0 "$(cat "$HXD_CHROMIUM_PIDFILE")" 2>/dev/null; }
  wait_for 100 browser_gone || fail "the browser outlived the client"
fi
finish
