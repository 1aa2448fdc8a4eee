#!/usr/bin/env bash
# The installed layout, end to end, without writing to the real /opt:
# `cmake --install` into a staging folder (DESTDIR) under the /opt/kelvora
# prefix, then checks what an installed copy sees. The program that reports
# (kelvora_startup_report) makes the same start-up capture as kelvora and is
# put in kelvora's place; it is told where the installed executable is
# expected (the staged path) instead of /opt/kelvora/bin/kelvora.
#   installed_layout_test.sh BUILD_DIR CMAKE REPORT_PROGRAM
set -euo pipefail
build_dir=$1
cmake_command=$2
report_program=$3

stage=$(mktemp -d "${TMPDIR:-/tmp}/kelvora-install-XXXXXX")
trap 'rm -rf "$stage"' EXIT
stage=$(realpath "$stage")
export KELVORA_RUNTIME_STORAGE_ROOT="$stage/runtime"
export HOME="$stage/home"
mkdir -p "$KELVORA_RUNTIME_STORAGE_ROOT" "$HOME"

fail() { echo "FAIL: $*" >&2; exit 1; }
expect() {  # expect REPORT KEY-AND-VALUE (as the compact writer prints it)
  [[ "$1" == *"$2"* ]] || fail "expected $2 in $1"
}

DESTDIR="$stage/root" "$cmake_command" --install "$build_dir" --prefix /opt/kelvora >/dev/null
prefix="$stage/root/opt/kelvora"

# The layout: the executable, its build facts (a release: channel prod and the
# production identifier) and the resources folder.
[ -x "$prefix/bin/kelvora" ] || fail "bin/kelvora missing"
[ -d "$prefix/share/kelvora" ] || fail "share/kelvora missing"
facts=$(cat "$prefix/bin/build-info.json")
expect "$facts" '"KelvoraChannel": "prod"'
expect "$facts" '"CFBundleIdentifier": "org.kelvora.Kelvora"'
[ ! -e "$prefix/share/kelvora/build-info.json.in" ] || fail "the facts template was installed"
# The three brand marks, without their SVG sources and generator.
for mark in kelvora-app-icon-v1 kelvora-eye-mark-v1 kelvora-logo-mark-v1; do
  [ -s "$prefix/share/kelvora/branding/$mark.png" ] || fail "branding/$mark.png missing"
done
[ -z "$(find "$prefix/share/kelvora/branding" -name '*.svg' -o -name '*.sh')" ] || fail "branding sources were installed"

# The installed executable starts: it names its version and channel, and
# without a display it says so in one line and exits 2.
version=$("$prefix/bin/kelvora" --version) || fail "kelvora --version exited with $?"
expect "$version" "channel prod"
status=0
nodisplay=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/kelvora" 2>&1) || status=$?
[ "$status" -eq 2 ] || fail "without a display kelvora exited with $status"
expect "$nodisplay" "no display"
[ "$(printf '%s\n' "$nodisplay" | wc -l)" -eq 1 ] || fail "expected one line without a display: $nodisplay"

# In kelvora's place, with kelvora's name: the installed production application.
cp "$report_program" "$prefix/bin/kelvora"
installed="$prefix/bin/kelvora"
report=$("$installed" --installed-executable "$installed")
expect "$report" '"environment":"prod"'
expect "$report" '"installedProduction":true'
expect "$report" '"appChannel":"prod"'
expect "$report" "\"resourcesDirectory\":\"$prefix/share/kelvora\""

# An upgrade replaces the executable (and its facts) while it runs: the running
# process stays what it was at start, and keeps finding its resources.
cp "$report_program" "$stage/new-kelvora"
cp "$prefix/bin/build-info.json" "$stage/facts-backup.json"
report=$("$installed" --installed-executable "$installed" --replace-self-with "$stage/new-kelvora")
expect "$report" '"executableReplaced":true'
expect "$report" '"environment":"prod"'
expect "$report" '"installedProduction":true'
expect "$report" "\"executablePath\":\"$installed\""
expect "$report" "\"resourcesDirectory\":\"$prefix/share/kelvora\""

# A copy of the installed tree elsewhere is a development run, whatever its facts say.
cp -a "$prefix" "$stage/copy"
report=$("$stage/copy/bin/kelvora" --installed-executable "$installed")
expect "$report" '"environment":"dev"'
expect "$report" '"installedProduction":false'
expect "$report" "\"resourcesDirectory\":\"$stage/copy/share/kelvora\""

echo "installed layout: ok"
