#!/usr/bin/env bash
# tools/fetch-builtin-models installs each conversion as a new, sealed
# generation and switches the pointer to it: run twice over a changed pack it
# leaves two generations and one current-release.json naming the newer; an
# unchanged pack is left alone. Skips (77) when the setup cache lacks the
# downloads (no network at setup).
set -euo pipefail
cd "$(dirname "$0")/../.."
cache="${XDG_CACHE_HOME:-$HOME/.cache}/kelvora-setup"
if [ ! -f "$cache/adbc87995b9a298f58c492d3d182027a2eeb48e9c461b82f6b800b28614ff935.tgz" ]; then
  echo "skipped: the setup cache has no model download (tools/fetch-builtin-models fetches it)"
  exit 77
fi
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export KELVORA_BUILTIN_PACK_ROOT="$root/pack"
fail() { echo "FAIL: $*" >&2; exit 1; }
generations() { find "$root/pack/releases" -mindepth 1 -maxdepth 1 -type d | LC_ALL=C sort; }
current() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["manifest"].split("/")[1])' "$root/pack/current-release.json"; }

tools/fetch-builtin-models
[ "$(generations | wc -l)" = 1 ] || fail "first run: $(generations)"
first=$(current)
manifest="$root/pack/releases/$first/manifest.json"
python3 - "$manifest" "$root/pack/current-release.json" <<'PY' || fail "the manifest is not sealed"
import hashlib, json, sys
manifest = open(sys.argv[1], "rb").read()
pointer = json.load(open(sys.argv[2]))
data = json.loads(manifest)
assert sorted(data["model_sha256"]) == ["birdness", "eye", "head", "subject"], data
assert all(len(v) == 64 for v in data["model_sha256"].values())
assert len(data["pack_sha256"]) == 64
assert pointer["manifest_sha256"] == hashlib.sha256(manifest).hexdigest()
PY
# The registry's digest of each artifact is what the manifest declares.
for key in birdness subject head eye; do
  got=$(python3 tools/builtin_pack.py digest "$root/pack/releases/$first/$key.kmodel")
  want=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["model_sha256"][sys.argv[2]])' "$manifest" "$key")
  [ "$got" = "$want" ] || fail "$key digest $got, manifest $want"
done

tools/fetch-builtin-models 2>&1 | grep -q "up to date" || fail "an unchanged pack was converted again"
[ "$(generations | wc -l)" = 1 ] || fail "second run made a generation: $(generations)"

# A changed byte: the next run installs a new generation beside the old one.
printf 'x' >>"$root/pack/releases/$first/head.kmodel/metadata.json"
tools/fetch-builtin-models
[ "$(generations | wc -l)" = 2 ] || fail "after a change: $(generations)"
[ "$(current)" != "$first" ] || fail "the pointer still names the changed generation"
[ "$(find "$root/pack" -maxdepth 1 -name 'current-release.json*' | wc -l)" = 1 ] || fail "stray pointer files"
echo "ok: $(generations | wc -l) generations, current $(current)"
