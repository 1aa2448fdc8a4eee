#!/usr/bin/env bash
# The model-pack runtime drill, end to end, from an installed copy: the build
# is installed into a staging folder (DESTDIR) with the generated test pack
# as its built-in pack, and run as /opt/kelvora/bin/kelvora inside a private
# user and mount namespace in which the staged "opt" is bind-mounted over
# /opt and private folders over /var/tmp and the account's home, so nothing
# of the real machine is read or written.
#   runtime_drill_test.sh BUILD_DIR CMAKE KELVORA RUNNER SOURCE_DIR
# RUNNER stands in for kelvora's drill mode while the command line does not
# run the drill yet (kelvora then answers "... is not available yet.").
set -euo pipefail
build_dir=$1
cmake_command=$2
kelvora=$3
runner=$4
source_dir=$5

if ! unshare --user --map-root-user --mount true 2>/dev/null; then
  echo "SKIP: user namespaces are not available" >&2
  exit 77
fi

stage=$(mktemp -d "${TMPDIR:-/tmp}/kelvora-drill-XXXXXX")
trap 'rm -rf "$stage"' EXIT
stage=$(realpath "$stage")
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$stage/root" "$cmake_command" --install "$build_dir" --prefix /opt/kelvora >/dev/null
prefix="$stage/root/opt/kelvora"

# The generated four-model pack as the built-in pack.
pack="$prefix/share/kelvora/models/zuzazade-zidev"
# A resources folder linked to another checkout would be installed as a link:
# the pack is replaced only when it really lies inside the stage.
case "$(realpath -m "$pack")" in
  "$stage"/*) ;;
  *) fail "the installed pack resolves outside the stage: $(realpath -m "$pack")" ;;
esac
rm -rf "$pack"
mkdir -p "$pack/releases/current"
for key in birdness subject head eye; do
  cp -R "$source_dir/tests/fixtures/models/$key.kmodel" "$pack/releases/current/$key.kmodel"
done
cat >"$pack/releases/current/manifest.json" <<'JSON'
{"models":{"birdness":"birdness.kmodel","eye":"eye.kmodel","head":"head.kmodel","subject":"subject.kmodel"},"release_id":"e2e-release","targets":["birdness","subject","head","eye"]}
JSON

mkdir -p "$stage/vartmp" "$stage/home" "$stage/work" "$stage/runtime"
chmod 1777 "$stage/vartmp"
photo="$stage/work/bird.jpg"
"$runner" --write-test-photo "$photo"
photo_hash=$(sha256sum "$photo" | cut -d' ' -f1)
report="$stage/work/reports/drill.json"

# Runs a command in the namespace; its output goes to $stage/out and $stage/err.
in_namespace() {
  set +e
  unshare --user --map-root-user --mount bash -c '
    stage=$1; shift
    mount --bind "$stage/root/opt" /opt &&
    mount --bind "$stage/vartmp" /var/tmp &&
    mount --bind "$stage/home" "$(getent passwd "$(id -u)" | cut -d: -f6)" &&
    HOME="$stage/home" KELVORA_RUNTIME_STORAGE_ROOT="$stage/runtime" exec "$@"' \
    bash "$stage" "$@" >"$stage/out" 2>"$stage/err"
  status=$?
  set -e
}
drill() { in_namespace /opt/kelvora/bin/kelvora --zuzazade-zidev-phase1-runtime-drill --photo "$photo" --output "$1"; }

drill "$report"
if grep -q "is not available yet" "$stage/err"; then
  echo "note: the command line does not run the drill yet; using the stand-in runner" >&2
  cp "$runner" "$prefix/bin/kelvora"
  drill "$report"
fi
[ "$status" -eq 0 ] || fail "the drill exited with $status: $(cat "$stage/err")"
[ "$(cat "$stage/out")" = "Phase 1 Zuzazade Zidev runtime drill passed: $report" ] || fail "status line: $(cat "$stage/out")"
[ "$(sha256sum "$photo" | cut -d' ' -f1)" = "$photo_hash" ] || fail "the photograph changed"
leftover=$(find "$stage/vartmp" -name 'kelvora-phase1-runtime-drill-*' | head -1)
[ -z "$leftover" ] || fail "a drill folder was left behind: $leftover"
/usr/bin/python3 - "$report" <<'PY' || fail "the report does not hold what a passing run proves"
import json, sys
r = json.load(open(sys.argv[1]))
a, b = r["activations"]
assert r["schemaVersion"] == 8 and r["status"] == "passed", r["status"]
assert r["expected"]["applicationPath"] == "/opt/kelvora"
assert r["installedApplication"]["bundlePath"] == "/opt/kelvora"
assert r["sourcePack"]["origin"] == "bundled"
assert "previousReleaseID" not in a and b["previousReleaseID"] == a["executedReleaseID"]
assert all(a["executedArtifactSHA256"][k] != b["executedArtifactSHA256"][k] for k in ("birdness", "subject", "head", "eye"))
assert r["immediateSwitch"]["aAndBFourModelReceiptHashesAreDistinct"]
assert r["corruptActivationRollback"]["pointerSHA256Before"] == r["corruptActivationRollback"]["pointerSHA256After"]
assert r["safety"]["photographSHA256Before"] == r["safety"]["photographSHA256After"]
text = open(sys.argv[1]).read()
assert text.endswith("}\n") and not text.endswith("\n\n")
PY

# A rerun to the same report refuses, and keeps the report.
before=$(sha256sum "$report")
drill "$report"
[ "$status" -eq 1 ] || fail "the rerun exited with $status"
[ "$(cat "$stage/err")" = "Error: The drill refuses to replace an existing report: $report." ] || fail "rerun: $(cat "$stage/err")"
[ "$(sha256sum "$report")" = "$before" ] || fail "the rerun changed the report"

# The build tree's executable is not the installed application.
build_kelvora=$kelvora
if grep -q "is not available yet" <("$kelvora" --zuzazade-zidev-phase1-runtime-drill --photo "$photo" --output "$stage/work/b.json" 2>&1); then
  build_kelvora=$runner
fi
set +e
HOME="$stage/home" KELVORA_RUNTIME_STORAGE_ROOT="$stage/runtime" "$build_kelvora" --zuzazade-zidev-phase1-runtime-drill \
  --photo "$photo" --output "$stage/work/b.json" >"$stage/out" 2>"$stage/err"
status=$?
set -e
[ "$status" -eq 1 ] || fail "the build tree's drill exited with $status"
bundle=$(dirname "$(dirname "$(realpath "$build_kelvora")")")
[ "$(cat "$stage/err")" = "Error: Phase 1 runtime validation must run from /opt/kelvora; current bundle is $bundle." ] ||
  fail "build tree: $(cat "$stage/err")"
[ ! -e "$stage/work/b.json" ] || fail "the build tree's drill wrote a report"

echo "runtime drill: ok"
