#!/usr/bin/env bash
# Renders the application icon's PNG sizes from resources/icons/zentrova.svg into the same folder.
# The PNGs are committed; run this after changing the SVG. Installs librsvg2-bin when it is missing.
set -euo pipefail
cd "$(dirname "$0")/../resources/icons"

if ! command -v rsvg-convert > /dev/null; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends librsvg2-bin
fi

for size in 32 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" --format png --output "zentrova-$size.png" zentrova.svg
done
