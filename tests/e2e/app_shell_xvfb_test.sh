#!/usr/bin/env bash
# The windowed application end to end on its own Xvfb server: the 700x398
# splash shows first and leaves, the main
# window appears as the one 1280x820 "Kelvora" window, the file log holds the
# launch lines in order, SIGTERM ends it with status 0 and the defaults file
# is written (in the folder kept by --keep-storage); a second launch without
# that option removes its own folder at the clean quit; a headless mode makes
# no window and no defaults file.
#   app_shell_xvfb_test.sh KELVORA_EXECUTABLE
set -euo pipefail
kelvora=$1

fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "${2:-}" != "--inner" ]; then
  command -v Xvfb >/dev/null || fail "Xvfb missing (scripts/bootstrap installs it)"
  stage=$(mktemp -d "${TMPDIR:-/tmp}/kelvora-shell-XXXXXX")
  trap 'rm -rf "$stage"' EXIT
  export KELVORA_RUNTIME_STORAGE_ROOT="$stage/runtime" HOME="$stage/home"
  mkdir -p "$KELVORA_RUNTIME_STORAGE_ROOT" "$HOME" "$stage/empty"

  # A headless mode: no window, no defaults file.
  env -u DISPLAY -u WAYLAND_DISPLAY "$kelvora" --import-source-discovery --source-root "$stage/empty" >/dev/null
  [ -z "$(find "$stage" -name defaults.json)" ] || fail "a headless mode wrote the defaults file"

  unset QT_QPA_PLATFORM WAYLAND_DISPLAY
  "$(dirname "$0")/../support/with_xvfb.sh" 1440x900x24 "$0" "$kelvora" --inner "$stage"
  exit $?
fi

stage=$3
log="$stage/kelvora.out"
# Kept, so its log and defaults can be read after the exit.
"$kelvora" --keep-storage >"$log" 2>&1 &
pid=$!

# The splash comes first: a 700x398 window, before the main window. It is
# shown for 1.6 s; on a saturated machine the polls below can miss it, so the
# wait is bounded by time and a missed splash is checked in the file log
# after the exit instead.
splash=""
deadline=$((SECONDS + 30))
while [ "$SECONDS" -lt "$deadline" ]; do
  tree=$(xwininfo -root -tree 2>/dev/null || true)
  splash=$(grep -E ' 700x398\+' <<<"$tree" || true)
  [ -n "$splash" ] && break
  grep '"Kelvora"' <<<"$tree" | grep -qE ' 1280x820\+' && break
  kill -0 "$pid" 2>/dev/null || fail "kelvora ended early: $(cat "$log")"
  sleep 0.05
done

# Waits (bounded) until the window tree shows the main window.
window=""
deadline=$((SECONDS + 60))
while [ "$SECONDS" -lt "$deadline" ]; do
  window=$(xwininfo -root -tree 2>/dev/null | grep '"Kelvora"' | grep -E ' 1280x820\+' || true)
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || fail "kelvora ended early: $(cat "$log")"
  sleep 0.1
done
[ -n "$window" ] || { kill -KILL "$pid"; fail "no 1280x820 Kelvora window: $(xwininfo -root -tree)"; }
[ "$(xwininfo -root -tree | grep -c '"Kelvora"')" -eq 1 ] || fail "more than one Kelvora window"
# The splash leaves after 1.6 s; then the main window is the only one shown.
for _ in $(seq 1 150); do
  [ -z "$(xwininfo -root -tree | grep -E ' 700x398\+' || true)" ] && break
  sleep 0.1
done
[ -z "$(xwininfo -root -tree | grep -E ' 700x398\+' || true)" ] || fail "the splash stayed"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "SIGTERM: exit status $status: $(cat "$log")"

file_log=$(find "$KELVORA_RUNTIME_STORAGE_ROOT" -name kelvora.log | head -n 1)
[ -n "$file_log" ] || fail "no file log"
if [ -z "$splash" ]; then
  grep -q 'Startup splash presented frame=' "$file_log" && grep -q 'Startup splash dismissed' "$file_log" ||
    fail "no 700x398 splash on screen and none in the log"
fi
order=$(grep -oE 'App will finish launching|App did finish launching|App launch fallback check|MainWindowFallback created window' \
  "$file_log" | uniq | tr '\n' '|')
[ "$order" = "App will finish launching|App did finish launching|MainWindowFallback created window|App launch fallback check|" ] ||
  [ "$order" = "App will finish launching|App did finish launching|App launch fallback check|MainWindowFallback created window|" ] ||
  fail "launch lines out of order: $order"
[ -n "$(find "$stage" -name defaults.json)" ] || fail "no defaults file after the exit"
grep -q 'main-AppWindow-1' "$(find "$stage" -name defaults.json | head -n 1)" || fail "window frame not kept"

# Without --keep-storage a clean quit removes the run's private folder (and
# only its own: the kept one stays).
kept=$(find "$KELVORA_RUNTIME_STORAGE_ROOT" -mindepth 1 -maxdepth 1 -name 'dev-*' | wc -l)
[ "$kept" -eq 1 ] || fail "expected the kept folder alone, found: $(ls "$KELVORA_RUNTIME_STORAGE_ROOT")"
"$kelvora" >"$stage/second.out" 2>&1 &
pid=$!
window=""
deadline=$((SECONDS + 60))
while [ "$SECONDS" -lt "$deadline" ]; do
  window=$(xwininfo -root -tree 2>/dev/null | grep '"Kelvora"' | grep -E ' 1280x820\+' || true)
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the second kelvora ended early: $(cat "$stage/second.out")"
  sleep 0.1
done
[ -n "$window" ] || { kill -KILL "$pid"; fail "no window on the second launch"; }
[ "$(find "$KELVORA_RUNTIME_STORAGE_ROOT" -mindepth 1 -maxdepth 1 -name 'dev-*' | wc -l)" -eq 2 ] ||
  fail "the second launch has no folder of its own"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "second SIGTERM: exit status $status: $(cat "$stage/second.out")"
[ "$(find "$KELVORA_RUNTIME_STORAGE_ROOT" -mindepth 1 -maxdepth 1 -name 'dev-*' | wc -l)" -eq 1 ] ||
  fail "a clean quit left its folder: $(ls "$KELVORA_RUNTIME_STORAGE_ROOT")"
echo "app shell e2e: window, log lines, SIGTERM, defaults and storage as expected"
