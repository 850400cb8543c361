#!/usr/bin/env bash
# Runs the client from a fresh machine: installs what is missing, builds, starts it.
# Arguments go to the client (for example: scripts/run.sh -url http://my-server:8081).
# Without a display the browser runs in a virtual one (Xvfb); as root, Chromium needs
# its sandbox switched off, which the wrapper below does.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" release >/dev/null
client=("$root/build/release/halvix-desktop")
if [[ $(id -u) == 0 ]]; then
  client+=(-chrome "$root/scripts/chromium-as-root.sh")
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  exec xvfb-run -a "${client[@]}" "$@"
fi
exec "${client[@]}" "$@"
