#!/bin/sh
# make-icon.sh OUT.ico: draws the About page's icon, one 32 x 32 image with
# the 16 standard colours: a rounded navy tile with a light and a dark field
# meeting on the diagonal, and the halo edge enhancement gives such a step
# (white on the light side, black on the dark side).
#
# awk computes every byte of the file and writes it as an octal escape;
# printf turns the escapes into the bytes.
set -eu
[ $# -eq 1 ] || { echo "usage: make-icon.sh OUT.ico" >&2; exit 2; }
out=$1

bytes=$(awk 'BEGIN {
  # Palette indices of the standard 16 colours used here.
  BLACK = 0; NAVY = 4; SILVER = 7; GREY = 8; WHITE = 15

  # The picture, top row first: pixel[x, y], and mask[x, y] = 1 outside the tile.
  for (y = 0; y < 32; y++) {
    for (x = 0; x < 32; x++) {
      inside = (x >= 1 && x <= 30 && y >= 1 && y <= 30)
      cx = (x < 5) ? 5 : (x > 26) ? 26 : x
      cy = (y < 5) ? 5 : (y > 26) ? 26 : y
      if (inside && (x - cx) * (x - cx) + (y - cy) * (y - cy) > 16) inside = 0
      mask[x, y] = inside ? 0 : 1
      if (!inside) { pixel[x, y] = BLACK; continue }
      ring = (x - cx) * (x - cx) + (y - cy) * (y - cy) > 4 || x < 3 || x > 28 || y < 3 || y > 28
      d = x + y - 31
      if (ring) pixel[x, y] = NAVY
      else if (d < -2) pixel[x, y] = SILVER
      else if (d < 0) pixel[x, y] = WHITE
      else if (d < 2) pixel[x, y] = BLACK
      else pixel[x, y] = GREY
    }
  }

  # ICONDIR and its one entry: 32 x 32, 16 colours, 1 plane, 4 bits, the
  # image (header 40, palette 64, colour rows 512, mask rows 128) at 22.
  w16(0); w16(1); w16(1)
  b(32); b(32); b(16); b(0); w16(1); w16(4); w32(744); w32(22)
  # BITMAPINFOHEADER: twice the height (colour and mask), no compression.
  w32(40); w32(32); w32(64); w16(1); w16(4); w32(0); w32(640); w32(0); w32(0); w32(16); w32(0)
  # The palette, as blue, green, red, 0.
  split("000000 800000 008000 808000 000080 800080 008080 c0c0c0 808080 ff0000 00ff00 ffff00 0000ff ff00ff 00ffff ffffff", rgb, " ")
  for (i = 1; i <= 16; i++) { b(hex(substr(rgb[i], 5, 2))); b(hex(substr(rgb[i], 3, 2))); b(hex(substr(rgb[i], 1, 2))); b(0) }
  # Colour rows, bottom row first, two pixels a byte (left in the high half).
  for (y = 31; y >= 0; y--) for (x = 0; x < 32; x += 2) b(pixel[x, y] * 16 + pixel[x + 1, y])
  # Mask rows, bottom row first, eight pixels a byte (left in the high bit).
  for (y = 31; y >= 0; y--) for (x = 0; x < 32; x += 8) {
    v = 0
    for (k = 0; k < 8; k++) v = v * 2 + mask[x + k, y]
    b(v)
  }
}
function hex(s,   i, v) { v = 0; for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1; return v }
function b(v) { printf "\\%03o", v }
function w16(v) { b(v % 256); b(int(v / 256) % 256) }
function w32(v) { w16(v % 65536); w16(int(v / 65536)) }')

tmp="$out.tmp.$$"
printf "$bytes" > "$tmp"
size=$(wc -c < "$tmp")
if [ "$size" -ne 766 ]; then
  rm -f "$tmp"
  echo "make-icon: wrote $size bytes instead of 766" >&2
  exit 1
fi
mv "$tmp" "$out"
