#!/bin/sh
# The test browser with its DevTools endpoint on $HXD_BROWSER_DEBUG_PORT instead of the
# port the client asked for, so that a test can stand between the two.
: "${HXD_BROWSER_DEBUG_PORT:?}"
for arg; do
  shift
  case $arg in
    --remote-debugging-port=*) set -- "$@" "--remote-debugging-port=$HXD_BROWSER_DEBUG_PORT" ;;
    *) set -- "$@" "$arg" ;;
  esac
done
exec "$(dirname "$0")/chromium-wrapper.sh" "$@"
