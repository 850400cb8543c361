# Shared by the tests that run the Windows executable under Wine. A test script is
# started as: bash <script> <client.exe> <child.exe> <wine wrapper> <prefix>
set -euo pipefail
exe=$1
child_exe=$2
shift 2
wine=("$@")

work=$(mktemp -d /tmp/hxd-wine-XXXXXX)
cleanups=()
cleanup() {
  local c
  for c in "${cleanups[@]}"; do eval "$c" 2>/dev/null || true; done
  # A browser still ending may write into its profile while it is removed; the checks are
  # done by then, so a leftover file costs a retry, never the test's result.
  local try
  for try in 1 2 3 4 5; do
    rm -rf "$work" 2>/dev/null && return 0
    sleep 1
  done
  return 0
}
trap cleanup EXIT

# The Windows form of a host path: Wine maps the host's root to drive Z:.
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

# run <name> <stdin text> <client arguments...>: runs the client, keeping its exit
# status in $status and its output in $work/<name>.out and $work/<name>.err.
run() {
  local name=$1 input=$2
  shift 2
  set +e
  printf '%s' "$input" | timeout 120 "${wine[@]}" "$exe" "$@" >"$work/$name.out" 2>"$work/$name.err"
  status=$?
  set -e
}

expect_status() { [[ $status == "$1" ]] || fail "$2: exit status $status, wanted $1 (stderr: $(head -c 500 "$work/$3.err"))"; }
expect_in() { grep -qF -- "$2" "$work/$1" || fail "$1 lacks: $2 (has: $(head -c 500 "$work/$1"))"; }
expect_not_in() { ! grep -qF -- "$2" "$work/$1" || fail "$1 has: $2"; }

# start_devtools_standin <record>: a loopback stand-in for the DevTools endpoint of a
# browser that only records its arguments (win_child with HXD_BROWSER_RECORD naming
# <record>), on port $devtools_port. It names a WebSocket address nobody serves, so the
# client ends soon after its banner. It answers only once the browser has recorded its
# arguments: the client ends its browser when the address fails, which could otherwise
# come before the browser, slow to start under Wine, had written anything.
start_devtools_standin() {
  : >"$work/http.log"
  python3 -u - "$1" >"$work/http.log" 2>&1 <<'PY' &
import http.server, os, sys

record = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path != "/json/version" or not os.path.exists(record):
            self.send_error(404)
            return
        body = b'{"webSocketDebuggerUrl":"ws://127.0.0.1:9/devtools/browser/x"}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print("port", server.server_address[1])
server.serve_forever()
PY
  cleanups+=("kill $!")
  local _
  for _ in $(seq 100); do
    devtools_port=$(sed -n 's/^port \([0-9]*\)$/\1/p' "$work/http.log")
    [[ -n $devtools_port ]] && return 0
    sleep 0.1
  done
  echo "no DevTools stand-in: $(cat "$work/http.log")" >&2
  exit 1
}
