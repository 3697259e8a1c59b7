#!/bin/sh
# Without a desktop display and without a display back end named, the program
# says in one line that it needs a desktop (and how to run it headless) and
# ends with its own exit code, 7, having made nothing.
home=$(mktemp -d) || exit 1
trap 'rm -rf "$home"' EXIT
out=$(env -u JQ_DISPLAY -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/.config" "$1" 2>&1)
code=$?
[ "$code" -eq 7 ] || { echo "exit code $code, not 7"; exit 1; }
[ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || { echo "not one line: $out"; exit 1; }
printf '%s\n' "$out" | grep -q "needs a desktop.*JQ_DISPLAY=headless" || { echo "unexpected text: $out"; exit 1; }
[ -z "$(ls -A "$home")" ] || { echo "it made files:"; ls -A "$home"; exit 1; }
exit 0
