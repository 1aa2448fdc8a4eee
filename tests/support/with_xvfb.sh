#!/usr/bin/env bash
# Runs a command on an Xvfb server of its own, then stops the server. The
# server chooses a free display itself and says which once it accepts
# clients (-displayfd), so tests started side by side never race for one
# display number, as `xvfb-run -a` can: the loser then ran on a display
# that was not there.
#   with_xvfb.sh WIDTHxHEIGHTxDEPTH COMMAND [ARG...]
set -euo pipefail
screen=$1
shift
dir=$(mktemp -d "${TMPDIR:-/tmp}/kelvora-xvfb-XXXXXX")
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$dir/display" >"$dir/log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$dir"' EXIT
# Bounded: a server that neither starts nor fails within 30 s is an error.
for _ in $(seq 300); do
  [ -s "$dir/display" ] && break
  kill -0 "$server" 2>/dev/null || { echo "Xvfb did not start: $(cat "$dir/log")" >&2; exit 1; }
  sleep 0.1
done
[ -s "$dir/display" ] || { echo "Xvfb gave no display within 30 s" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$dir/display")"
status=0
"$@" || status=$?
exit "$status"
