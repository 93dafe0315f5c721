#!/usr/bin/env bash
# Runs a command on a virtual X display of its own: Xvfb chooses a free
# display number itself (-displayfd), so that tests running side by side
# never race for one as `xvfb-run -a` can; it does not reset when its last
# client leaves (a reset refuses the next client for a moment). Exits with
# the command's status.
#   with_xvfb.sh WIDTHxHEIGHT COMMAND [ARG...]
set -u
size=$1
shift
work=$(mktemp -d)
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset \
  3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
# The display number, once the server is ready for clients.
if ! read -r -t 30 number <"$work/display"; then
  echo "with_xvfb: Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
DISPLAY=:$number "$@"
