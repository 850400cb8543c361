#!/bin/sh
# The test browser on a DevTools port of its own choosing (which it names in the
# DevToolsActivePort file of its profile) instead of the port the client asked for, so
# that a test can stand between the two.
for arg; do
  shift
  case $arg in
    --remote-debugging-port=*) set -- "$@" "--remote-debugging-port=0" ;;
    *) set -- "$@" "$arg" ;;
  esac
done
exec "$(dirname "$0")/chromium-wrapper.sh" "$@"
