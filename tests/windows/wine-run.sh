#!/bin/sh
# Runs a Windows program under Wine in a prefix of the build tree:
#   wine-run.sh <prefix directory> <program.exe> [arguments...]
# The prefix is created on first use, quietly and only once even when tests start in
# parallel. No display is used: message boxes return at once instead of waiting.
# HXD_WINE_DISPLAY=xvfb gives the program a virtual display of its own instead (Wine
# creates windows, its console's among them, only with one); the prefix's Wine server
# is then let go before and after, so that no Wine process outlives the display.
#   wine-run.sh <prefix directory> --serve | --end
# starts the prefix's Wine server for good, or ends it with every Wine process of the
# prefix. Tests that share a prefix run between the two: a server left to itself ends a
# few seconds after its last program, and a program that starts just then meets it half
# gone ("wine client error:0: recvmsg: Connection reset by peer").
set -eu
prefix=$1
shift
wine=${HXD_WINE64:-/usr/lib/wine/wine64}
[ -x "$wine" ] || wine=$(command -v wine64)
wineserver="$(dirname "$wine")/wineserver"
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
# Wine's menu builder would turn every shortcut a program makes (the installer's among
# them) into an entry of the host's own menu.
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$prefix/.hxd-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.hxd-ready" ]; then
      "$wine" wineboot -i >/dev/null 2>&1
      "$wineserver" -w
      touch "$prefix/.hxd-ready"
    fi
  ) 9>"$prefix.lock"
fi
case "${1:-}" in
  --serve)
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w
    exec "$wineserver" -p >/dev/null 2>&1 </dev/null
    ;;
  --end)
    "$wineserver" -k 2>/dev/null || true
    exec "$wineserver" -w
    ;;
esac
[ "${HXD_WINE_DISPLAY:-}" = xvfb ] || exec "$wine" "$@"

# Xvfb picks a free display itself and writes its number once it accepts clients.
"$wineserver" -w
displays=$(mktemp -d)
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$displays/number" 2>"$displays/log" &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$displays"' EXIT
trap 'exit 143' TERM INT
for _ in $(seq 100); do
  [ -s "$displays/number" ] && break
  kill -0 $xvfb 2>/dev/null || break
  sleep 0.1
done
[ -s "$displays/number" ] || { echo "wine-run: Xvfb did not start: $(cat "$displays/log")" >&2; exit 1; }
export DISPLAY=":$(cat "$displays/number")"
status=0
"$wine" "$@" || status=$?
"$wineserver" -w
exit $status
