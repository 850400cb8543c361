# Sourced by the runners: a headless Chromium of its own on a free DevTools port, ended
# with the runner. Sets `address` to its browser-wide WebSocket address.
profile=$(mktemp -d)
"$root/tests/support/chromium-wrapper.sh" --remote-debugging-port=0 --remote-debugging-address=127.0.0.1 \
  --user-data-dir="$profile" about:blank 2>/dev/null &
browser=$!
trap 'kill "$browser" 2>/dev/null || true; wait "$browser" 2>/dev/null || true; rm -rf "$profile"' EXIT
for _ in $(seq 1 300); do
  # Its second line, the path, may come without a line end.
  [ -n "$(sed -n 2p "$profile/DevToolsActivePort" 2>/dev/null)" ] && break
  sleep 0.1
done
[ -n "$(sed -n 2p "$profile/DevToolsActivePort" 2>/dev/null)" ] || { echo "the browser did not open its DevTools port" >&2; exit 1; }
address="ws://127.0.0.1:$(sed -n 1p "$profile/DevToolsActivePort")$(sed -n 2p "$profile/DevToolsActivePort")"
