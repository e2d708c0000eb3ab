#!/usr/bin/env bash
# Runs a command on an X server of its own: the editor tests run side by side, and an X
# server has one keyboard focus, so a test whose window takes it would take it from the
# window of every other test on that server. The display number is drawn at random far
# above the usual ones (a program that finds no DISPLAY falls back on :0) and drawn again
# when taken; the screen is xvfb-run's.
set -u
fifo="$(mktemp -u "${TMPDIR:-/tmp}/zel-x.XXXXXX")"
mkfifo "$fifo"
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; wait 2>/dev/null; rm -f "$fifo"' EXIT
trap 'exit 143' TERM INT
display=""
for _ in 1 2 3 4 5 6 7 8 9 10; do
  number=$((1000 + RANDOM % 30000))
  Xvfb ":$number" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
  server=$!
  # The number once the server takes connections; nothing when it could not start.
  read -r -t 30 display <"$fifo" || display=""
  [ -n "$display" ] && break
  wait "$server" 2>/dev/null
  server=""
done
if [ -z "$display" ]; then
  echo "own-x-server: Xvfb did not start" >&2
  exit 1
fi
DISPLAY=":$display" "$@"
status=$?
exit "$status"
