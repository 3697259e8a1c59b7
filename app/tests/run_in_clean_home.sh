#!/bin/sh
# Runs the program in a fresh home folder whose registry names an existing
# game folder, and passes its exit code on. The scripted input
# (JQ_HEADLESS_INPUT) leaves it through the leave question; its log must show
# that the start-up sequence finished and the question was answered. With "first-run" the registry is
# left empty: the program makes its stand-in installation, which must then
# be there, with a log file named after the start.
home=$(mktemp -d) || exit 1
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.config/roomwright" "$home/Game/KVData" "$home/run"
if [ "$2" != first-run ]; then
cat > "$home/.config/roomwright/registry.txt" <<REG
[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Qels2.exe]
"Game Registry"=sz:"Software\\\\HV Games\\\\The Qels 2"
"Path"=sz:"$home/Game"
[HKEY_LOCAL_MACHINE\\Software\\HV Games\\The Qels 2]
"DisplayName"=sz:"The Qels 2"
REG
fi
# A run that crashed shows the crash report it wrote (up to its raw stack data).
show_crash_reports() {
  for f in "$home/Documents/HV Games/The Qels 2/Logs/"KV2Brightfold*.txt; do
    [ -f "$f" ] && { echo "---- $f"; sed '/^Stack data:/,$d' "$f"; }
  done
}
started=$(date +%Y.%m.%d)
env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_RUNTIME_DIR="$home/run" JQ_REGISTRY_FILE= "$1" || { code=$?; show_crash_reports; exit $code; }
logs="$home/Documents/HV Games/The Qels 2/Logs"
grep -q "start-up complete" "$logs"/Roomwright-log* || { echo "the start-up sequence did not finish"; exit 1; }
grep -q "leaving: the user confirmed the leave question" "$logs"/Roomwright-log* ||
  { echo "the run did not end through the leave question"; exit 1; }
if [ "$2" = first-run ]; then
  grep -q "Qels2.exe" "$home/.config/roomwright/registry.txt" || { echo "no game keys written"; exit 1; }
  [ -f "$home/Documents/HV Games/The Qels 2/StandInGame/KVData/Res/Catalog/StandInCatalog.package" ] ||
    { echo "no stand-in catalogue"; exit 1; }
  # It has the tool's floor sounds in its sound folder.
  for s in wood.XA Brightfold/gravel.XA; do
    [ -s "$home/Documents/HV Games/The Qels 2/StandInGame/KVData/Res/Sound/$s" ] ||
      { echo "no floor sound $s in the stand-in"; exit 1; }
  done
  # The log settings make a log file named after the start's date and time.
  ended=$(date +%Y.%m.%d)
  ls "$logs" | grep -Eq "^Roomwright-log ($started|$ended) [0-9]{2}\.[0-9]{2}\.[0-9]{2}\.[0-9]{3}\.txt\$" ||
    { echo "no log file named after the start in $logs:"; ls "$logs"; exit 1; }
  # Its first record names the program's start.
  grep -q "Roomwright.* started" "$logs"/Roomwright-log* || { echo "the log does not name the start"; exit 1; }
fi
exit 0
