#!/usr/bin/env bash
# Runs the client from a fresh machine: installs what is missing, builds, starts it.
# Arguments go to the client (for example: scripts/run.sh -url http://my-server:8081).
# Without a display the browser runs in a virtual one (Xvfb); as root, Chromium needs
# its sandbox switched off, which the wrapper below does.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Only what the Linux client needs: the Windows toolchain serves the tests and releases.
HXD_WITH_WINDOWS=0 "$root/scripts/setup.sh"
"$root/scripts/build.sh" release >/dev/null
client=("$root/build/release/halvix-desktop")
if [[ $(id -u) == 0 ]]; then
  client+=(-chrome "$root/scripts/chromium-as-root.sh")
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  client=(xvfb-run -a "${client[@]}")
fi

# The client's default server is http://127.0.0.1:8081; when nothing serves there, the
# test web desktop stands in for a Halvix server for as long as the client runs.
if ! (exec 3<>/dev/tcp/127.0.0.1/8081) 2>/dev/null; then
  "$root/build/release/hxd-test-desktop" --port 8081 >/dev/null &
  desktop=$!
  trap 'kill "$desktop" 2>/dev/null' EXIT
  echo "run.sh: nothing served http://127.0.0.1:8081, the test web desktop does now (pid $desktop)" >&2
  "${client[@]}" "$@"
  exit
fi
exec "${client[@]}" "$@"
