#!/bin/sh
# Chromium as the Wine session test starts it: the test wrapper, with the browser's
# process id written where the test can end it (the Windows client cannot reach a host
# process). exec keeps the id the same through both scripts.
echo $$ >"$HXD_CHROMIUM_PIDFILE"
exec "$HXD_TEST_SUPPORT_DIR/chromium-wrapper.sh" "$@"
