#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the PNG sizes of the hicolor theme from quennet.svg (ImageMagick). Run after
# changing the drawing; the PNGs are kept in the repository so that a build needs no renderer.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 22 24 32 48 64 128 256; do
    convert -background none -density $((192 * size / 64)) quennet.svg -resize "${size}x${size}" \
        -strip "PNG32:quennet-$size.png"
done
