#!/usr/bin/env bash
# Fails when a source file includes a layer it must not use. Three tables:
# include prefixes a folder must never use; for the window's folders, the
# only project headers they may use; and the Qt modules each folder may use.
# Folders that do not exist yet are skipped, so the rules hold from the first
# file that appears in them. Usage: check_layering.sh [SOURCE_ROOT]
set -euo pipefail
if [ $# -ge 1 ]; then cd "$1"; else cd "$(dirname "$0")/../.."; fi

engine_areas="runtime imaging identity modelpacks analysis sources review runs composition"
# The engine areas below `area` in the layer order (their includes are forbidden to it).
areas_below() {
  local found=0 out=""
  for a in $engine_areas; do
    if [ "$found" -eq 1 ]; then out="$out engine/$a/"; fi
    [ "$a" = "$1" ] && found=1
  done
  echo "$out"
}

# Folder | include prefixes it must never use.
forbidden=(
  "src/base|engine/ scanner/ workspace/ ui/ cli/ uiprobe/"
  "src/engine|scanner/ workspace/ ui/ cli/ uiprobe/"
  "src/engine/core|engine/runtime/ $(areas_below runtime)"
  "src/scanner|workspace/ ui/ cli/ uiprobe/"
  "src/workspace|ui/ cli/ uiprobe/"
  "src/cli|ui/ uiprobe/"
  "src/ui/app|cli/ uiprobe/"
)
for a in $engine_areas; do forbidden+=("src/engine/$a|$(areas_below "$a")"); done

# The window's floors: every project header a file includes must start with
# one of these (headers named without a folder are the file's neighbours).
# Every folder of src/ui other than kit and app is a screen.
project_prefixes="base/ engine/ scanner/ workspace/ ui/ cli/ uiprobe/"
allowed=(
  "src/ui/kit|base/ engine/core/ engine/imaging/image.h engine/imaging/cached_image_loader.h engine/imaging/image_memory_cache.h ui/kit/"
)
if [ -d src/ui ]; then
  for screen in src/ui/*/; do
    screen=${screen%/}
    name=${screen#src/ui/}
    case "$name" in kit|app) continue ;; esac
    allowed+=("$screen|base/ engine/core/ workspace/ ui/kit/ ui/$name/")
  done
fi

# Folder | the Qt modules it may use ("none": no Qt at all). The innermost
# listed folder of a file decides.
qt_rules=(
  "src/base|none"
  "src/engine|none"
  "src/scanner|QtCore"
  "src/workspace|QtCore"
  "src/ui/kit|QtCore QtGui QtWidgets QtSvg QtSvgWidgets"
)
if [ -d src/ui ]; then
  for screen in src/ui/*/; do
    screen=${screen%/}
    case "${screen#src/ui/}" in kit|app) continue ;; esac
    qt_rules+=("$screen|QtCore QtGui QtWidgets QtSvg QtSvgWidgets")
  done
fi

failed=0
report() {
  printf '%s\n' "$1"
  failed=1
}

include_re='#[[:space:]]*include[[:space:]]*["<]([^">]*)[">]'
for rule in "${forbidden[@]}"; do
  folder=${rule%%|*}
  [ -d "$folder" ] || continue
  prefixes=${rule#*|}
  while IFS= read -r hit; do
    [[ "$hit" =~ $include_re ]] || continue
    header=${BASH_REMATCH[1]}
    for prefix in $prefixes; do
      [[ "$header" == "$prefix"* ]] && report "$folder must not include $prefix: $hit"
    done
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$folder" --include='*.h' --include='*.cpp' || true)
done

for rule in "${allowed[@]}"; do
  folder=${rule%%|*}
  [ -d "$folder" ] || continue
  prefixes=${rule#*|}
  while IFS= read -r hit; do
    [ -n "$hit" ] || continue
    [[ "$hit" =~ $include_re ]] || continue
    header=${BASH_REMATCH[1]}
    project=0
    for p in $project_prefixes; do [[ "$header" == "$p"* ]] && project=1; done
    [ "$project" -eq 1 ] || continue
    ok=0
    for p in $prefixes; do [[ "$header" == "$p"* ]] && ok=1; done
    [ "$ok" -eq 1 ] || report "$folder may include only ${prefixes}: $hit"
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$folder" --include='*.h' --include='*.cpp' || true)
done

qt_headers=${KELVORA_QT_HEADERS:-}
if [ -z "$qt_headers" ]; then
  qt_headers=$(qtpaths6 --query QT_INSTALL_HEADERS 2>/dev/null || qmake6 -query QT_INSTALL_HEADERS 2>/dev/null || true)
fi
for candidate in "$qt_headers" /usr/include/x86_64-linux-gnu/qt6 /usr/include/qt6; do
  if [ -n "$candidate" ] && [ -d "$candidate/QtCore" ]; then qt_headers=$candidate; break; fi
done

# The Qt modules a header belongs to: its folder when named ("QtGui/qimage.h"),
# else every module folder that holds a header of that name.
qt_modules_of() {
  case "$1" in
    Qt*/*) echo "${1%%/*}" ;;
    *)
      if [ -d "$qt_headers/QtCore" ]; then
        for m in "$qt_headers"/Qt*/; do [ -e "$m$1" ] && basename "$m"; done
      fi
      ;;
  esac
  return 0
}

for rule in "${qt_rules[@]}"; do
  folder=${rule%%|*}
  [ -d "$folder" ] || continue
  modules=${rule#*|}
  while IFS= read -r hit; do
    [ -n "$hit" ] || continue
    file=${hit%%:*}
    # A deeper listed folder has its own rule.
    deeper=0
    for other in "${qt_rules[@]}"; do
      o=${other%%|*}
      [ "$o" != "$folder" ] && [[ "$o" == "$folder"/* ]] && [[ "$file" == "$o"/* ]] && deeper=1
    done
    [ "$deeper" -eq 1 ] && continue
    [[ "$hit" =~ $include_re ]] || continue
    header=${BASH_REMATCH[1]}
    if [ "$modules" = "none" ]; then
      report "$folder must not use Qt: $hit"
      continue
    fi
    found=$(qt_modules_of "$header")
    if [ -z "$found" ]; then
      report "$folder: cannot tell the Qt module of <$header> (set KELVORA_QT_HEADERS): $hit"
      continue
    fi
    ok=0
    for m in $found; do [[ " $modules " == *" $m "* ]] && ok=1; done
    [ "$ok" -eq 1 ] || report "$folder may use only Qt modules ${modules}; <$header> is $(echo $found): $hit"
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' "$folder" --include='*.h' --include='*.cpp' || true)
done

[ "$failed" -eq 0 ] && echo "layering: every include points downwards"
exit "$failed"
