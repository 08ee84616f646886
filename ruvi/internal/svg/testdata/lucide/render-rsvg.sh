#!/bin/sh
# Renders the icons with librsvg (Debian package librsvg2-bin) into rsvg/, as the
# reference the tests compare our renderings with: black (currentColor), at 16, 24
# and 48 pixels. Run from anywhere; rerun only when the icons change.
set -eu
cd "$(dirname "$0")"
mkdir -p rsvg
for f in *.svg; do
  name=${f%.svg}
  for s in 16 24 48; do
    rsvg-convert -w "$s" -h "$s" -o "rsvg/$name-$s.png" "$f"
  done
done
