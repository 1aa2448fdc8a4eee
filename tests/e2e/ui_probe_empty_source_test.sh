#!/usr/bin/env bash
# The UI probe end to end on its own Xvfb server: a probe launch over an
# empty folder ends its run with the scan's error in the report and, asked
# to quit, leaves through the application's quit with status 0 within 10 s,
# whether its switch comes first or after its options, and leaves no
# private storage folder behind.
#   ui_probe_empty_source_test.sh KELVORA_EXECUTABLE
set -euo pipefail
kelvora=$1

fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "${2:-}" != "--inner" ]; then
  command -v Xvfb >/dev/null || fail "Xvfb missing (scripts/bootstrap installs it)"
  stage=$(mktemp -d "${TMPDIR:-/tmp}/kelvora-probe-XXXXXX")
  trap 'rm -rf "$stage"' EXIT
  export KELVORA_RUNTIME_STORAGE_ROOT="$stage/runtime" HOME="$stage/home"
  mkdir -p "$KELVORA_RUNTIME_STORAGE_ROOT" "$HOME" "$stage/empty"
  unset QT_QPA_PLATFORM WAYLAND_DISPLAY
  "$(dirname "$0")/../support/with_xvfb.sh" 1440x900x24 "$0" "$kelvora" --inner "$stage"
  exit $?
fi

stage=$3
out="$stage/reports/run.json"
start=$SECONDS
status=0
timeout 10 "$kelvora" --import-ui-scroll-probe --source "$stage/empty" --output "$out" --quit \
  >"$stage/kelvora.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "exit status $status after $((SECONDS - start)) s: $(tail -20 "$stage/kelvora.out")"
[ -f "$out" ] || fail "no report at $out"
python3 - "$out" <<'PY' || fail "report: $(cat "$out")"
import json, sys
report = json.load(open(sys.argv[1]))
assert report["error"] == "No supported photos were scanned.", report.get("error")
assert report["burst_index"] == 0 and report["burst_title"] == "Unknown burst"
assert report["steps"] == []
PY

# The probe's switch after its options: the same run, the same report.
out2="$stage/reports/run-switch-last.json"
status=0
timeout 10 "$kelvora" --source "$stage/empty" --output "$out2" --import-ui-scroll-probe --quit \
  >"$stage/kelvora2.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "switch last: exit status $status: $(tail -20 "$stage/kelvora2.out")"
[ -f "$out2" ] || fail "switch last: no report at $out2"
python3 - "$out2" <<'PY' || fail "switch last: report: $(cat "$out2")"
import json, sys
report = json.load(open(sys.argv[1]))
assert report["error"] == "No supported photos were scanned.", report.get("error")
PY
# Both runs ended cleanly: neither left its private storage folder.
[ -z "$(ls -A "$KELVORA_RUNTIME_STORAGE_ROOT" 2>/dev/null)" ] ||
  fail "storage left behind: $(ls "$KELVORA_RUNTIME_STORAGE_ROOT")"
echo "PASS: probe over an empty source exited 0 in $((SECONDS - start)) s, with its switch first or last"
