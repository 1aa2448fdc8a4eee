#!/usr/bin/env bash
# The verified feedback export of the real kelvora, end to end. The install is
# staged with DESTDIR under the /opt/kelvora prefix (never the real /opt) and
# run as /opt/kelvora/bin/kelvora inside a user and mount namespace, with the
# staged opt bind-mounted over /opt, a fixture home over the account home
# (uid 0 there: /root) and a private /var/tmp. The fixture home holds an
# analysis database from the real store and the identity guards that verify
# two of its four events.
#   verified_feedback_export_e2e_test.sh BUILD_DIR CMAKE FIXTURE_PROGRAM KELVORA
# Exit 77 (skipped) when this build has no command-line runner for the export
# yet, or when user namespaces are not available.
set -euo pipefail
build_dir=$1
cmake_command=$2
fixture_program=$3
build_kelvora=$4

stage=$(mktemp -d "${TMPDIR:-/tmp}/kelvora-verified-e2e-XXXXXX")
trap 'rm -rf "$stage"' EXIT
stage=$(realpath "$stage")
export KELVORA_RUNTIME_STORAGE_ROOT="$stage/runtime"
mkdir -p "$KELVORA_RUNTIME_STORAGE_ROOT"

fail() { echo "FAIL: $*" >&2; exit 1; }
expect() { [[ "$1" == *"$2"* ]] || fail "expected $2 in: $1"; }

# The build-tree executable is no installed production application.
status=0
refusal=$("$build_kelvora" --import-ai-export-verified-v2 --output "$stage/refused.jsonl" 2>&1) || status=$?
if [[ "$refusal" == *"is not available yet"* ]]; then
  echo "SKIP: this build has no command-line runner for --import-ai-export-verified-v2"
  exit 77
fi
[ "$status" -eq 1 ] || fail "the build-tree kelvora exited with $status"
expect "$refusal" "Error: --import-ai-export-verified-v2 has unsupported value requires installed production /opt/kelvora/bin/kelvora"
[ ! -e "$stage/refused.jsonl" ] || fail "the refused run wrote its output"

if ! unshare --user --map-root-user --mount true 2>/dev/null; then
  echo "SKIP: user and mount namespaces are not available"
  exit 77
fi

DESTDIR="$stage/root" "$cmake_command" --install "$build_dir" --prefix /opt/kelvora >/dev/null
mkdir -p "$stage/home" "$stage/var-tmp" "$stage/out"
chmod 0700 "$stage/home"
"$fixture_program" "$stage/home" "$stage/expected.jsonl" || fail "the fixture could not be written"
database="$stage/home/.local/share/Kelvora/AIData/import-ai.sqlite"
database_before=$(sha256sum "$database")

# Runs the installed executable as the production application; prints its
# standard output, then its standard error after a line "--stderr--".
run_installed() {
  unshare --user --map-root-user --mount bash -c '
    set -e
    mount --bind "$1/root/opt" /opt
    mount --bind "$1/home" /root
    mount --bind "$1/var-tmp" /var/tmp
    cd /
    status=0
    HOME=/root /opt/kelvora/bin/kelvora --import-ai-export-verified-v2 --output "$2" 2>"$1/stderr" || status=$?
    echo "--stderr--"
    cat "$1/stderr"
    exit $status' _ "$stage" "$1"
}

output="$stage/out/feedback.jsonl"
status=0
result=$(run_installed "$output") || status=$?
[ "$status" -eq 0 ] || fail "the installed export exited with $status: $result"
summary=${result%%$'\n'--stderr--*}
[ "$(printf '%s\n' "$summary" | wc -l)" -eq 1 ] || fail "expected one summary line: $summary"
expect "$summary" '"exportedEvents":2'
expect "$summary" '"scannedEvents":4'
expect "$summary" '"unknownEvents":1'
expect "$summary" '"ambiguousEvents":1'
expect "$summary" '"snapshotRemoved":true'
expect "$summary" '"databasePath":"\/root\/.local\/share\/Kelvora\/AIData\/import-ai.sqlite"'
cmp -s "$output" "$stage/expected.jsonl" || fail "the lines differ from the verified events: $(cat "$output")"
[ "$(sha256sum "$database")" == "$database_before" ] || fail "the product database changed"
[ -z "$(find "$stage/var-tmp" -name 'Kelvora-verified-feedback-v2-*')" ] || fail "a snapshot folder was left behind"

# A second run to the same output fails and leaves the file as it was.
before=$(sha256sum "$output")
status=0
second=$(run_installed "$output") || status=$?
[ "$status" -eq 1 ] || fail "the second run exited with $status"
expect "$second" "Error: Could not write verified feedback through the secure output path: atomically install exclusive output [17] File exists"
[ "$(sha256sum "$output")" == "$before" ] || fail "the second run changed the output"

echo "verified feedback export: ok"
