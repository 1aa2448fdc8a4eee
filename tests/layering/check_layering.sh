#!/usr/bin/env bash
# Fails when a source file includes a layer it must not use; the rules are in
# check_layering.py. Usage: check_layering.sh [SOURCE_ROOT]
# The system interpreter (installed by scripts/bootstrap) starts fastest.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec "$python" "$(dirname "$0")/check_layering.py" "$@"
