#!/bin/sh
# Runs a Windows program under Wine in a prefix of the build tree:
#   wine-run.sh <prefix directory> <program.exe> [arguments...]
# The prefix is created on first use, quietly and only once even when tests start in
# parallel. No display is used: message boxes return at once instead of waiting.
set -eu
prefix=$1
shift
wine=${HXD_WINE64:-/usr/lib/wine/wine64}
[ -x "$wine" ] || wine=$(command -v wine64)
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$prefix/.hxd-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.hxd-ready" ]; then
      "$wine" wineboot -i >/dev/null 2>&1
      "$(dirname "$wine")/wineserver" -w
      touch "$prefix/.hxd-ready"
    fi
  ) 9>"$prefix.lock"
fi
exec "$wine" "$@"
