#!/usr/bin/env bash
# The layering check fails on a planted include of each forbidden kind and
# passes a tree holding only allowed ones. Each case builds a small source
# tree in a temporary folder and runs the check on it.
set -uo pipefail
check="$(cd "$(dirname "$0")" && pwd)/check_layering.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A tree with one allowed include of every floor.
clean_tree() {
  rm -rf "$work/tree"
  local t="$work/tree/src"
  mkdir -p "$t/base" "$t/engine/core" "$t/engine/imaging" "$t/engine/identity" "$t/engine/runs" \
           "$t/scanner" "$t/workspace" "$t/ui/kit" "$t/ui/panes" "$t/ui/review" "$t/ui/export" "$t/ui/app" "$t/cli"
  printf '#include "base/json.h"\n' > "$t/engine/core/a.cpp"
  printf '#include "engine/imaging/image.h"\n' > "$t/engine/identity/a.cpp"
  printf '#include "engine/identity/a.h"\n#include "engine/sources/b.h"\n' > "$t/engine/runs/a.cpp"
  printf '#include <QObject>\n#include "engine/runs/a.h"\n' > "$t/scanner/a.cpp"
  printf '#include <QObject>\n#include <QtCore/QString>\n#include "scanner/a.h"\n#include "engine/core/b.h"\n' > "$t/workspace/a.cpp"
  printf '#include <QWidget>\n#include <QImage>\n#include "base/json.h"\n#include "engine/core/a.h"\n#include "engine/imaging/image.h"\n#include "engine/imaging/cached_image_loader.h"\n#include "ui/kit/b.h"\n#include "c.h"\n' > "$t/ui/kit/a.cpp"
  printf '#include <QWidget>\n#include "ui/kit/a.h"\n#include "ui/panes/a.h"\n#include "ui/review/b.h"\n#include "workspace/a.h"\n#include "engine/core/a.h"\n#include "base/json.h"\n' > "$t/ui/review/a.cpp"
  printf '#include <QWidget>\n#include "ui/kit/a.h"\n#include "ui/panes/b.h"\n#include "workspace/a.h"\n#include "engine/core/a.h"\n' > "$t/ui/panes/a.cpp"
  printf '#include <QApplication>\n#include "ui/review/a.h"\n#include "ui/export/a.h"\n#include "workspace/a.h"\n#include "engine/composition/a.h"\n' > "$t/ui/app/a.cpp"
  printf '#include "workspace/a.h"\n#include "scanner/a.h"\n' > "$t/cli/a.cpp"
  # The controller: its own files and the app's wiring include it; a slice includes the core.
  mkdir -p "$t/workspace/bursts"
  printf '#include "workspace/workspace_controller.h"\n' > "$t/workspace/workspace_controller.cpp"
  printf '#include "workspace/change_flush.h"\n' > "$t/workspace/bursts/a.cpp"
  # Two slices, one including the other (one way).
  mkdir -p "$t/workspace/guidance" "$t/workspace/sessions"
  printf '#include "workspace/sessions/a.h"\n' > "$t/workspace/guidance/a.cpp"
  printf '#include "workspace/change_flush.h"\n' > "$t/workspace/sessions/a.h"
  printf '#include "workspace/workspace_controller.h"\n' > "$t/ui/app/b.cpp"
  # A slice folder's writer, defined and used in that folder.
  printf '#include "workspace/sessions/a.h"\nKELVORA_WORKSPACE_STATE_WRITER(Sessions)\n' > "$t/workspace/sessions/sessions_writes.h"
  printf '#include "workspace/sessions/sessions_writes.h"\nvoid f(S& s) { writesTo(s).set<SessionsField::a>(1); }\n' > "$t/workspace/sessions/b.cpp"
}

failures=0
expect() {  # expect pass|fail DESCRIPTION
  local want=$1 what=$2 got
  if "$check" "$work/tree" > "$work/out" 2>&1; then got=pass; else got=fail; fi
  # A failure must name the planted file, not something else in the tree.
  if [ "$got" = fail ] && ! grep -q 'x\.cpp' "$work/out"; then got="fail for another reason"; fi
  if [ "$got" != "$want" ]; then
    printf 'FAILED: %s: expected the check to %s\n' "$what" "$want"
    cat "$work/out"
    failures=$((failures + 1))
  else
    printf 'ok: %s\n' "$what"
  fi
}

clean_tree
expect pass "a tree of allowed includes"

plant() {  # plant FILE LINE DESCRIPTION
  clean_tree
  mkdir -p "$work/tree/$(dirname "$1")"
  printf '%s\n' "$2" >> "$work/tree/$1"
  expect fail "$3"
}

plant src/engine/imaging/x.cpp '#include "engine/identity/a.h"' "imaging includes identity"
plant src/engine/core/x.cpp '#include "engine/runtime/a.h"' "core includes runtime"
plant src/engine/analysis/x.cpp '#include "engine/runs/a.h"' "analysis includes the runs"
plant src/engine/runs/x.cpp '#include "engine/composition/a.h"' "the runs include composition"
plant src/engine/runs/x.cpp '#include "scanner/a.h"' "the engine includes the scanner"
plant src/engine/core/x.cpp '#include <QString>' "the engine uses Qt"
plant src/base/x.cpp '#include <QString>' "base uses Qt"
plant src/scanner/x.cpp '#include <QImage>' "the scanner uses QtGui"
plant src/scanner/x.cpp '#include "workspace/a.h"' "the scanner includes the workspace"
plant src/workspace/x.cpp '#include <QImage>' "the workspace uses QtGui"
plant src/workspace/x.cpp '#include <QtWidgets/QWidget>' "the workspace uses QtWidgets by module path"
plant src/workspace/x.cpp '#include <QWidget>' "the workspace uses QtWidgets"
plant src/workspace/x.cpp '#include "ui/kit/a.h"' "the workspace includes the kit"
plant src/ui/kit/x.cpp '#include "workspace/a.h"' "the kit includes the workspace"
plant src/ui/kit/x.cpp '#include "scanner/a.h"' "the kit includes the scanner"
plant src/ui/kit/x.cpp '#include "engine/analysis/a.h"' "the kit includes an engine area"
plant src/ui/kit/x.cpp '#include "engine/imaging/raw_full_preview_cache.h"' "the kit includes an imaging header other than the image and the loader"
plant src/ui/kit/x.cpp '#include "ui/review/a.h"' "the kit includes a screen"
plant src/ui/kit/x.cpp '#include "ui/app/a.h"' "the kit includes the app"
plant src/ui/kit/x.cpp '#include <QNetworkReply>' "the kit uses QtNetwork"
plant src/ui/review/x.cpp '#include "ui/export/a.h"' "a screen includes another screen"
plant src/ui/viewer/x.cpp '#include "ui/review/a.h"' "a new screen includes another screen"
plant src/ui/review/x.cpp '#include "scanner/a.h"' "a screen includes the scanner"
plant src/ui/review/x.cpp '#include "engine/imaging/image.h"' "a screen includes an engine area other than core"
plant src/ui/review/x.cpp '#include "ui/app/a.h"' "a screen includes the app"
plant src/ui/review/x.cpp '#include <QNetworkReply>' "a screen uses QtNetwork"
plant src/ui/panes/x.cpp '#include "ui/review/a.h"' "a pane includes a screen"
plant src/ui/panes/x.cpp '#include "scanner/a.h"' "a pane includes the scanner"
plant src/ui/panes/x.cpp '#include "engine/imaging/image.h"' "a pane includes an engine area other than core"
plant src/ui/app/x.cpp '#include "cli/a.h"' "the app includes the command line"
plant src/workspace/bursts/x.cpp '#include "workspace/workspace_controller.h"' "a slice includes the controller"
plant src/workspace/probe/x.cpp '#include "workspace/workspace_controller.h"' "a new slice includes the controller"
plant src/ui/toolbar/x.cpp '#include "workspace/workspace_controller.h"' "a toolbar widget includes the controller"
plant src/ui/review/x.cpp '#include "workspace/workspace_controller.h"' "a screen includes the controller"
plant src/workspace/sessions/x.cpp '#include "workspace/guidance/a.h"' "two slices include each other"
plant src/workspace/sessions/deeper/x.cpp '#include "workspace/guidance/a.h"' "two slices include each other from a subfolder"
plant src/workspace/guidance/x.cpp '#include "workspace/sessions/sessions_writes.h"' "a slice includes another slice's writer"
plant src/workspace/x.cpp '#include "workspace/bursts/bursts_writes.h"' "the core includes a slice's writer"
plant src/workspace/guidance/x.cpp 'KELVORA_WORKSPACE_STATE_WRITER(Sessions)' "a slice defines another slice's writer"
plant src/workspace/sessions/x.cpp 'KELVORA_WORKSPACE_STATE_WRITER(Sessions)' "a slice defines its writer outside its writer header"
plant src/workspace/guidance/x.cpp 'template <> class WorkspaceStateWriter<SessionsField> {};' "a slice defines a writer by hand"
plant src/workspace/guidance/x.cpp 'void f(S& s) { writesTo(s).set<SessionsField::a>(1); }' "a slice writes another slice's field"
plant src/cli/x.cpp '#include "ui/kit/a.h"' "the command line includes the window"

[ "$failures" -eq 0 ] && echo "layering check: every planted include fails, the allowed tree passes"
exit "$failures"
