#!/bin/sh
# A "browser" that never opens a DevTools endpoint and writes nothing, but keeps a
# helper process of its own the way a real browser does. When $HXD_RECORD_PIDS is set,
# its own id and the helper's are written there (in one step, so a reader never sees
# half of it).
sleep 600 &
if [ -n "$HXD_RECORD_PIDS" ]; then
  echo "$$ $!" > "$HXD_RECORD_PIDS.tmp" && mv "$HXD_RECORD_PIDS.tmp" "$HXD_RECORD_PIDS"
fi
wait
