#!/bin/sh
# demo.sh [BUILD]: sharpens a generated sample picture with pxvpreview from the
# native build (BUILD/native/bin/pxvpreview, BUILD defaults to "build") and
# writes the before and after images and side-by-side PNGs into demo-out/.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in
  /*) ;;
  *) build=$root/$build ;;
esac
tool=$build/native/bin/pxvpreview
out=$root/demo-out

fail() {
  echo "demo: $*" >&2
  exit 1
}

[ -x "$tool" ] || fail "$tool is missing: build it first (make native)"
command -v ffmpeg >/dev/null 2>&1 || fail "ffmpeg is missing (scripts/setup.sh installs it)"
mkdir -p "$out" || fail "cannot create $out"

ff() {
  ffmpeg -nostdin -hide_banner -loglevel error -y "$@" || fail "ffmpeg failed: ffmpeg $*"
}

# A test card, slightly softened as a camera would deliver it, so that the
# sharpening has edges to bring back. ffmpeg writes it as a bottom-up 24-bit
# BI_RGB BMP (640 pixels make rows without padding).
ff -f lavfi -i "testsrc2=size=640x360:rate=1,gblur=sigma=0.8" -frames:v 1 -pix_fmt bgr24 \
   "$out/before.bmp"

"$tool" "$out/before.bmp" "$out/after-100.bmp" ||
  fail "pxvpreview failed on $out/before.bmp"
"$tool" --multiplier 300 "$out/before.bmp" "$out/after-300.bmp" ||
  fail "pxvpreview --multiplier 300 failed on $out/before.bmp"

# Left to right: before, multiplier 100, multiplier 300. The zoomed version
# shows one detail four times enlarged, pixel for pixel.
ff -i "$out/before.bmp" -i "$out/after-100.bmp" -i "$out/after-300.bmp" \
   -filter_complex "[0][1][2]hstack=inputs=3" -frames:v 1 "$out/side-by-side.png"
ff -i "$out/before.bmp" -i "$out/after-100.bmp" -i "$out/after-300.bmp" \
   -filter_complex "[0]crop=160:90:0:0,scale=640:360:flags=neighbor[a];\
[1]crop=160:90:0:0,scale=640:360:flags=neighbor[b];\
[2]crop=160:90:0:0,scale=640:360:flags=neighbor[c];[a][b][c]hstack=inputs=3" \
   -frames:v 1 "$out/side-by-side-zoom.png"

echo "demo: before:        $out/before.bmp"
echo "demo: after:         $out/after-100.bmp (multiplier 100), $out/after-300.bmp (multiplier 300)"
echo "demo: side by side:  $out/side-by-side.png (before | 100 | 300)"
echo "demo: zoomed detail: $out/side-by-side-zoom.png"
