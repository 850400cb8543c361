#!/bin/sh
# Chromium refuses to run as root with its sandbox on.
exec /usr/bin/chromium --no-sandbox "$@"
