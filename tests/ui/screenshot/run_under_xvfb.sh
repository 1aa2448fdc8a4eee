#!/usr/bin/env bash
# Runs a screenshot test executable on its own Xvfb server (1920x1200, 24-bit)
# with the xcb platform, so it shows and grabs real windows.
set -euo pipefail
export QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 TZ=UTC
exec "$(dirname "$0")/../../support/with_xvfb.sh" 1920x1200x24 "$@"
