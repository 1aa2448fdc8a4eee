#!/usr/bin/env bash
# `kelvora --help` and `-h` without a mode, and `kelvora --version`, as the
# README writes them: exit 0 on standard output with no display at all; the
# help's first line says how to open the window and the headless modes'
# usage list follows unchanged. A wrong option says so on standard error,
# with the same help, and exits 2; a folder that cannot be opened is named
# in one line, also with status 2.
#   command_line_help_test.sh KELVORA_EXECUTABLE
set -euo pipefail
kelvora=$1

fail() { echo "FAIL: $*" >&2; exit 1; }

stage=$(mktemp -d "${TMPDIR:-/tmp}/kelvora-help-XXXXXX")
trap 'rm -rf "$stage"' EXIT
export KELVORA_RUNTIME_STORAGE_ROOT="$stage/runtime" HOME="$stage/home"
mkdir -p "$KELVORA_RUNTIME_STORAGE_ROOT" "$HOME"
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$kelvora" "$@"; }

for flag in --help -h; do
  status=0
  run "$flag" >"$stage/out" 2>"$stage/err" || status=$?
  [ "$status" -eq 0 ] || fail "$flag: exit status $status: $(cat "$stage/err")"
  [ ! -s "$stage/err" ] || fail "$flag wrote to standard error: $(cat "$stage/err")"
  first=$(head -n 1 "$stage/out")
  [[ "$first" == "kelvora [FOLDER]"*"Open the Kelvora window"* ]] || fail "$flag: first line is: $first"
  grep -q '^kelvora --version ' "$stage/out" || fail "$flag: no --version line"
  grep -q '~/.config/Kelvora/defaults.json' "$stage/out" || fail "$flag: the settings file is not named"
  grep -qx 'Usage:' "$stage/out" || fail "$flag: no usage list of the modes"
  grep -qx '  kelvora --import-qa-probe --source PATH \[options\]' "$stage/out" || fail "$flag: the modes' usage changed"
done
[ -z "$(find "$stage" -name defaults.json)" ] || fail "--help wrote the defaults file"

version=$(run --version)
[[ "$version" == Kelvora\ *\ \(build\ *\),\ channel\ * ]] || fail "--version printed: $version"

status=0
run --frobnicate >"$stage/out" 2>"$stage/err" || status=$?
[ "$status" -eq 2 ] || fail "an unknown option: exit status $status"
[ "$(head -n 1 "$stage/err")" = "kelvora: unknown option --frobnicate" ] || fail "unknown option: $(head -n 1 "$stage/err")"
grep -q 'Open the Kelvora window' "$stage/err" || fail "an unknown option shows no help"
# A folder that cannot be opened: one line naming it, status 2, no window
# (no display is needed to be told).
touch "$stage/a-file.jpg"
for folder in /no/such/folder "$stage/a-file.jpg"; do
  status=0
  run "$folder" >"$stage/out" 2>"$stage/err" || status=$?
  [ "$status" -eq 2 ] || fail "$folder: exit status $status"
  [ "$(wc -l <"$stage/err")" -eq 1 ] || fail "$folder: more than one line: $(cat "$stage/err")"
  grep -q "^kelvora: cannot open the folder $folder: " "$stage/err" || fail "$folder: $(cat "$stage/err")"
  [ ! -s "$stage/out" ] || fail "$folder wrote to standard output"
done
grep -q 'No such file or directory' <(run /no/such/folder 2>&1) || fail "the missing folder's reason"
grep -q 'Not a directory' <(run "$stage/a-file.jpg" 2>&1) || fail "a file's reason"
echo "ok"
