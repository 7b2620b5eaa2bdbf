#!/bin/sh
# Draws the phone edition's PNG icons from the product mark (public/favicon.svg) with
# ImageMagick's own primitives, as its SVG reader is not available everywhere. The PNGs are
# committed; run this only when the mark changes:  sh scripts/phoneIcons.sh
set -eu
out="$(dirname "$0")/../public/phone"

# The mark in its 1024 box, scaled by $2 around the centre, over a background $3 (or none).
draw() {
  size=$1 scale=$2 background=$3 file=$4
  convert -size 1024x1024 "xc:$background" \
    -draw "translate 512,512 scale $scale,$scale translate -512,-512
           fill #16191d roundrectangle 100,100 923,923 185,185
           fill none stroke #ffb84d stroke-width 72 stroke-linecap round stroke-linejoin round
           path 'M214 640C250 600 274 384 322 384C374 384 392 584 440 584C482 584 500 512 540 512H600'
           stroke none fill #4cc5d2 roundrectangle 560,452 839,571 60,60" \
    -resize "${size}x${size}" -strip "PNG32:$out/$file"
}

draw 192 1 none icon-192.png
draw 512 1 none icon-512.png
# Maskable: a full-bleed background with the mark inside the safe circle.
draw 512 0.72 '#111318' icon-maskable-512.png
draw 180 1 '#111318' apple-touch-icon.png
