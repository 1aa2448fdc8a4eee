#!/usr/bin/env bash
# Regenerates the test models into a temporary folder and fails unless the
# committed tests/fixtures/models tree is byte for byte the same.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
/usr/bin/python3 tools/make_test_models.py "$out/models"
if ! diff -r tests/fixtures/models "$out/models"; then
  echo "tests/fixtures/models differs from tools/make_test_models.py output; regenerate it" >&2
  exit 1
fi
echo "generated test models: identical"
