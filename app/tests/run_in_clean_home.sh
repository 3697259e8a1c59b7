#!/bin/sh
# Runs the program in a fresh home folder whose registry names an existing
# game folder, and passes its exit code on.
home=$(mktemp -d) || exit 1
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.config/roomwright" "$home/Game/KVData"
cat > "$home/.config/roomwright/registry.txt" <<REG
[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Qels2.exe]
"Game Registry"=sz:"Software\\\\HV Games\\\\The Qels 2"
"Path"=sz:"$home/Game"
[HKEY_LOCAL_MACHINE\\Software\\HV Games\\The Qels 2]
"DisplayName"=sz:"The Qels 2"
REG
env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_RUNTIME_DIR="$home/run" JQ_REGISTRY_FILE= "$1"
