#!/usr/bin/env bash
# Renders the brand marks from their SVG sources into the PNGs the
# application loads (the PNGs are committed; run this after editing an SVG).
# Needs rsvg-convert (Debian package librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
render() {  # name size
  rsvg-convert --width "$2" --height "$2" --keep-aspect-ratio --format png --output "$1.png" "$1.svg"
}
render kelvora-app-icon-v1 512
render kelvora-eye-mark-v1 256
render kelvora-logo-mark-v1 256
