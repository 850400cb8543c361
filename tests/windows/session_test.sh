#!/usr/bin/env bash
# A whole session of the Windows client under Wine: it starts Chromium (the Linux test
# wrapper, reached through a Windows stand-in), opens the test web desktop in the app
# window over loopback, and ends when that window is closed.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/session_lib.sh"

start_desktop
start_client "$exe" -url "$desktop/" -profile "$(winpath "$work/会话 profile")"
wait_banner
[[ -n $port ]] || { echo "no banner: $(client_says)" >&2; exit 1; }

wait_for 600 eval 'window_shows "$desktop/" "Test Desktop" || client_ended' || true
[[ -n $target ]] || fail "the app window never showed the test desktop at $desktop/ (client: $(client_says))"

if [[ -n $target ]]; then
  close_window
  wait_client
  [[ $status == 0 ]] || fail "the client ended with status $status: $(client_says)"
  # Closing the window ends the main target, the DevTools connection and the browser
  # in quick succession; the client names whichever it saw first.
  grep -qE '^(主窗口已关闭，桌面客户端退出。|CDP 连接断开，桌面客户端退出。|桌面客户端已退出。)$' "$work/client.out" ||
    fail "no ending message: $(client_says)"
  echo "ending: $(tail -n1 "$work/client.out")"
fi
finish
