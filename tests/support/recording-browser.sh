#!/bin/sh
# Records the arguments it was started with (one per line, into $HXD_RECORD_ARGS),
# then runs the test browser with them.
: "${HXD_RECORD_ARGS:?}"
printf '%s\n' "$@" > "$HXD_RECORD_ARGS"
exec "$(dirname "$0")/chromium-wrapper.sh" "$@"
