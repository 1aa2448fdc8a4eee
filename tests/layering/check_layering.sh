#!/usr/bin/env bash
# Fails when a source file includes a layer above its own. Each line of the
# table names a folder and the include prefixes it must never use; "Q" means
# any Qt header, a prefix starting with "<" is matched as written.
set -euo pipefail
cd "$(dirname "$0")/../.."

rules=(
  "src/base|engine/ scanner/ workspace/ ui/ cli/ uiprobe/"
  "src/engine|scanner/ workspace/ ui/ cli/ uiprobe/ Q"
  "src/engine/core|engine/runtime/ engine/identity/ engine/imaging/ engine/modelpacks/ engine/analysis/ engine/sources/ engine/review/ engine/composition/"
  "src/engine/runtime|engine/identity/ engine/imaging/ engine/modelpacks/ engine/analysis/ engine/sources/ engine/review/ engine/composition/"
  "src/engine/identity|engine/modelpacks/ engine/analysis/ engine/sources/ engine/review/ engine/composition/"
  "src/engine/imaging|engine/modelpacks/ engine/analysis/ engine/sources/ engine/review/ engine/composition/"
  "src/engine/modelpacks|engine/analysis/ engine/sources/ engine/review/ engine/composition/"
  "src/engine/analysis|engine/sources/ engine/review/ engine/composition/"
  "src/engine/sources|engine/review/ engine/composition/"
  "src/engine/review|engine/composition/"
  "src/scanner|workspace/ ui/ cli/ uiprobe/"
  "src/workspace|ui/ cli/ uiprobe/ <QWidget <QtWidgets"
)

failed=0
for rule in "${rules[@]}"; do
  folder=${rule%%|*}
  [ -d "$folder" ] || continue
  for prefix in ${rule#*|}; do
    if [ "$prefix" = "Q" ]; then pattern='^#include <Q[A-Za-z]'
    elif [ "${prefix:0:1}" = "<" ]; then pattern="^#include ${prefix}"
    else pattern="^#include [\"<]${prefix}"; fi
    hits=$(grep -rnE "$pattern" "$folder" --include='*.h' --include='*.cpp' || true)
    if [ -n "$hits" ]; then
      printf '%s must not include %s:\n%s\n' "$folder" "$prefix" "$hits"
      failed=1
    fi
  done
done
[ "$failed" -eq 0 ] && echo "layering: every include points downwards"
exit "$failed"
