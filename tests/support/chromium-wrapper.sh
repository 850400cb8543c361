#!/bin/sh
# The browser as tests start it: Debian's Chromium, headless, with what running as
# root on a machine without a network needs. HXD_TEST_BROWSER_ARGS adds arguments after
# the client's, which they override (a test forcing a process per site, for one).
for candidate in /usr/bin/chromium /usr/bin/chromium-browser /usr/bin/google-chrome; do
  if [ -x "$candidate" ]; then
    exec "$candidate" --no-sandbox --headless=new --disable-gpu --disable-background-networking \
      --disable-component-update --disable-sync --disable-quic --use-mock-keychain --password-store=basic "$@" ${HXD_TEST_BROWSER_ARGS:-}
  fi
done
echo "chromium-wrapper: no Chromium found" >&2
exit 127
