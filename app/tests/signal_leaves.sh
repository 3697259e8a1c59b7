#!/bin/sh
# A headless run without scripted input runs until it is stopped: SIGTERM (or
# SIGINT) ends it as the leave question does, with exit code 0 and the usual
# shutdown.
home=$(mktemp -d) || exit 1
pid=
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$home"' EXIT
mkdir -p "$home/run"
env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run" \
    JQ_REGISTRY_FILE= JQ_HEADLESS_INPUT= "$1" &
pid=$!
logs="$home/Documents/HV Games/The Qels 2/Logs"
i=0
until grep -qs "start-up complete" "$logs"/Roomwright-log*; do
  i=$((i + 1))
  [ $i -gt 600 ] && { echo "the start-up did not finish"; exit 1; }
  kill -0 "$pid" 2>/dev/null || { echo "the program ended by itself"; exit 1; }
  sleep 0.1
done
kill -"${2:-TERM}" "$pid"
wait "$pid"
code=$?
pid=
[ "$code" -eq 0 ] || { echo "exit code $code after the signal"; exit 1; }
grep -q "leaving on a signal" "$logs"/Roomwright-log* || { echo "the log does not name the leave"; exit 1; }
exit 0
