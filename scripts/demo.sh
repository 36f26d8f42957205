#!/bin/sh
# demo.sh [BUILD]: shows the filter at work, writing everything into demo-out/.
#
# 1. pxvpreview (native build): a photograph sharpened at multipliers 100,
#    200 and 300, beside the original, with an enlarged detail.
# 2. The filter in a real DirectShow graph under Wine: builds the 32-bit
#    Windows binaries (make x86), creates a Wine prefix of the demo's own,
#    registers PXVEgHnc.ax there with regsvr32, makes a short clip with ffmpeg,
#    runs pxvenhance.exe on it (with its progress bar) and writes a
#    side-by-side picture of one frame before and after.
#
# BUILD defaults to "build". Part 2 is skipped, with a note, while the x86
# build has no PXVEgHnc.ax.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in
  /*) ;;
  *) build=$root/$build ;;
esac
out=$root/demo-out

fail() {
  echo "demo: $*" >&2
  exit 1
}

command -v ffmpeg >/dev/null 2>&1 || fail "ffmpeg is missing (scripts/setup.sh installs it)"
mkdir -p "$out" || fail "cannot create $out"

ff() {
  ffmpeg -nostdin -hide_banner -loglevel error -y "$@" || fail "ffmpeg failed: ffmpeg $*"
}

# --- 1. pxvpreview on one photograph ----------------------------------------------

tool=$build/native/bin/pxvpreview
[ -x "$tool" ] || fail "$tool is missing: build it first (make native)"

# A real photograph: scikit-image's "chelsea" (CC0, by Stefan van der Walt),
# which Debian's python3-skimage ships (scripts/setup.sh demo installs it).
# ffmpeg writes it as a bottom-up 24-bit BI_RGB BMP.
photo=$(python3 -c 'import os, skimage.data; print(os.path.join(os.path.dirname(skimage.data.__file__), "chelsea.png"))' 2>/dev/null) ||
  photo=/usr/lib/python3/dist-packages/skimage/data/chelsea.png
[ -f "$photo" ] || fail "the demo photograph $photo is missing (sh scripts/setup.sh demo installs python3-skimage)"
ff -i "$photo" -vf crop=448:300:0:0 -frames:v 1 -pix_fmt bgr24 "$out/before.bmp"

for m in 100 200 300; do
  "$tool" --multiplier $m "$out/before.bmp" "$out/after-$m.bmp" ||
    fail "pxvpreview --multiplier $m failed on $out/before.bmp"
done

# Top: before, multipliers 100, 200 and 300. Below: one detail of each, four
# times enlarged, pixel for pixel.
zoom=crop=112:75:200:120,scale=448:300:flags=neighbor
ff -i "$out/before.bmp" -i "$out/after-100.bmp" -i "$out/after-200.bmp" -i "$out/after-300.bmp" \
   -filter_complex "[0]split[p0][z0];[1]split[p1][z1];[2]split[p2][z2];[3]split[p3][z3];\
[p0][p1][p2][p3]hstack=inputs=4[top];[z0]$zoom[a];[z1]$zoom[b];[z2]$zoom[c];[z3]$zoom[d];\
[a][b][c][d]hstack=inputs=4[bottom];[top][bottom]vstack" \
   -frames:v 1 "$out/side-by-side.png"

echo "demo: before:        $out/before.bmp"
echo "demo: after:         $out/after-100.bmp, after-200.bmp, after-300.bmp (multipliers 100, 200, 300)"
echo "demo: side by side:  $out/side-by-side.png (before | 100 | 200 | 300, a detail enlarged below)"

# --- 2. pxvenhance in a DirectShow graph under Wine -------------------------------

make -C "$root" --no-print-directory BUILD="$build" x86 >/dev/null 2>&1 ||
  fail "the x86 build failed (make x86 shows why)"
bin=$build/x86/x86
if [ ! -f "$bin/PXVEgHnc.ax" ] || [ ! -f "$bin/pxvenhance.exe" ]; then
  echo "demo: $bin/PXVEgHnc.ax or pxvenhance.exe is not built yet: the graph demo is skipped"
  exit 0
fi

# A prefix of the demo's own, so that its registration never meets the
# tests' prefixes. Its first start detaches the services from our stdout.
export WINEPREFIX="$build/demo-wine-x86"
export WINEARCH=win32
export WINELOADER=/usr/lib/wine/wine
unset WINESERVER WINEDEBUG WINEDLLOVERRIDES
. "$root/scripts/wine-env.sh"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "demo: creating the Wine prefix $WINEPREFIX"
fi
sh "$root/scripts/wine-prefix.sh" up || fail "cannot start the Wine prefix $WINEPREFIX"
trap 'sh "$root/scripts/wine-prefix.sh" down' EXIT

winpath() {
  printf 'Z:%s' "$1" | tr '/' '\\'
}

# The way a Windows user installs the filter: regsvr32 on the .ax.
"$WINELOADER" regsvr32 /s "$(winpath "$bin/PXVEgHnc.ax")" </dev/null ||
  fail "regsvr32 could not register $bin/PXVEgHnc.ax"
echo "demo: registered $bin/PXVEgHnc.ax in $WINEPREFIX"

# Three seconds of a softened, moving test card with a tone: uncompressed
# 24-bit video, as the filter takes it, and audio that the tool leaves out.
clip=$out/clip.avi
enhanced=$out/clip-enhanced.avi
ff -f lavfi -i "testsrc2=size=640x360:rate=25,gblur=sigma=0.8" -f lavfi -i "sine=frequency=440:duration=3" \
   -t 3 -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le "$clip"

# The registered filter (no --filter), multiplier 300, progress on stderr.
echo "demo: pxvenhance --multiplier 300 clip.avi clip-enhanced.avi"
"$WINELOADER" "$(winpath "$bin/pxvenhance.exe")" --multiplier 300 "$(winpath "$clip")" "$(winpath "$enhanced")" \
  </dev/null || fail "pxvenhance failed on $clip"

# Frame 40 before and after, side by side, and a detail enlarged.
frame="select=eq(n\,40)"
ff -i "$clip" -i "$enhanced" -filter_complex "[0]$frame[a];[1]$frame[b];[a][b]hstack=inputs=2" \
   -frames:v 1 "$out/pxvenhance-side-by-side.png"
ff -i "$clip" -i "$enhanced" -filter_complex \
   "[0]$frame,crop=160:90:400:215,scale=640:360:flags=neighbor[a];\
[1]$frame,crop=160:90:400:215,scale=640:360:flags=neighbor[b];[a][b]hstack=inputs=2" \
   -frames:v 1 "$out/pxvenhance-side-by-side-zoom.png"

echo "demo: clip:          $clip (before), $enhanced (after)"
echo "demo: side by side:  $out/pxvenhance-side-by-side.png (frame 40: before | multiplier 300)"
echo "demo: zoomed detail: $out/pxvenhance-side-by-side-zoom.png"
