#!/bin/sh
# A "browser" that never opens a DevTools endpoint: writes a line to its error output,
# records its pid (into $HXD_RECORD_PID when set) and sleeps.
[ -n "$HXD_RECORD_PID" ] && echo $$ > "$HXD_RECORD_PID"
echo "silent browser: no endpoint here" >&2
exec sleep 600
