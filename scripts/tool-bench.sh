#!/bin/sh
# tool-bench.sh BUILD WORK: pxvenhance (x86 and x64, under Wine) on a 720p and
# a 1080p uncompressed clip, beside ffmpeg applying the same 3x3 kernel (its
# convolution filter, one thread and its default threads) from the same file
# into a rawvideo AVI, and a plain copy of the same bytes, in one run. The
# clips are made once in WORK; outputs are removed after each run. Each
# figure is the best of two runs (the clip is in the page cache for both).
# pxvenhance reads uncompressed video with its own source; the --splitter
# rows read through the runtime's File Source and AVI Splitter instead. Each
# prefix's Wine server is kept up through the runs, so that Wine's own start
# (its services, a second or more) is not counted against the tool.
set -eu
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
cd "$work"

# At multiplier 300 the filter's output is c + 3 (4c - l - r - u - d).
kernel="0 -3 0 -3 13 -3 0 -3 0"
convolution="convolution=0m='$kernel':1m='$kernel':2m='$kernel':0rdiv=1:1rdiv=1:2rdiv=1"

clip() { # NAME SIZE FRAMES
  [ -s "$1" ] && return 0
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=$2:rate=25" -frames:v "$3" \
         -vf gblur=sigma=1.5 -c:v rawvideo -pix_fmt bgr24 -f avi "$1.part" && mv "$1.part" "$1"
}

now() { date +%s.%N; }

# warm_wine WINE-RUN: starts the prefix's server to stay up for a minute
# after its last program, and boots the prefix once. A server already up
# (from a run just before) refuses to start again, which is no failure.
warm_wine() {
  (eval "$(grep -E '^export (WINEPREFIX|WINEARCH)=' "$1")"; . "$root/scripts/wine-env.sh"
   "$WINESERVER" -p60) </dev/null >/dev/null 2>&1 || true
  "$1" wineboot </dev/null >/dev/null 2>&1 || true
}
for arch in x86 x64; do warm_wine "$build/$arch/wine-run"; done

# best_seconds COMMAND...: the faster of two runs; the output file out.avi
# is removed after each.
best_seconds() {
  best=""
  for run in 1 2; do
    start=$(now)
    "$@" >/dev/null 2>"$work/last-run.log" </dev/null || { cat "$work/last-run.log" >&2; return 1; }
    end=$(now)
    rm -f out.avi
    best=$(echo "$start $end ${best:-1e9}" | awk '{ s = $2 - $1; print (s < $3 ? s : $3) }')
  done
  echo "$best"
}

row() { # LABEL FRAMES SECONDS [COPY-SECONDS]
  echo "$1 $2 $3 ${4:-}" | awk '{ line = sprintf("  %-38s %8.1f fps %8.2f s", $1, $2 / $3, $3);
    if ($4 != "") line = line sprintf("   %.2f x the copy", $3 / $4); print line }' | tr '_' ' '
}

for clip_case in "clip720.avi 1280x720 300" "clip1080.avi 1920x1080 200"; do
  set -- $clip_case
  name=$1; size=$2; frames=$3
  clip "$name" "$size" "$frames"
  cat "$name" >/dev/null
  mb=$(($(stat -c %s "$name") / 1048576))
  echo
  echo "$size, $frames frames of 24-bit RGB ($mb MB), multiplier 300"
  copy=$(best_seconds cp "$name" out.avi)
  row "cp_(the_same_bytes)" "$frames" "$copy"
  for arch in x86 x64; do
    exe="$build/$arch/$arch/pxvenhance.exe"; ax="$build/$arch/$arch/PXVEgHnc.ax"
    t=$(best_seconds "$build/$arch/wine-run" "$exe" --filter "$ax" --multiplier 300 "$name" out.avi)
    row "pxvenhance_${arch}_enhancing" "$frames" "$t" "$copy"
    t=$(best_seconds "$build/$arch/wine-run" "$exe" --filter "$ax" --disable "$name" out.avi)
    row "pxvenhance_${arch}_--disable" "$frames" "$t" "$copy"
    t=$(best_seconds "$build/$arch/wine-run" "$exe" --filter "$ax" --splitter --multiplier 300 "$name" out.avi)
    row "pxvenhance_${arch}_--splitter_enhancing" "$frames" "$t" "$copy"
    t=$(best_seconds "$build/$arch/wine-run" "$exe" --filter "$ax" --splitter --disable "$name" out.avi)
    row "pxvenhance_${arch}_--splitter_--disable" "$frames" "$t" "$copy"
  done
  # Where pxvenhance's time goes before its writer: the runtime's File Source
  # and AVI Splitter alone, and with the filter, into the Null Renderer.
  for arch in x86 x64; do
    "$build/$arch/wine-run" "$build/$arch/$arch/pxv_graph_bench.exe" --avi "$name" --rounds 2 </dev/null | tr -d '\r' |
      awk -v arch="$arch" '/fps$/ { fps = $(NF - 1); label = $0; sub(/ +[0-9.]+ fps$/, "", label);
                                    sub(/^ +/, "", label);
                                    printf "  %-38s %8.1f fps\n", "AVI Splitter, " arch ": " label, fps }'
  done
  t=$(best_seconds ffmpeg -nostdin -loglevel error -y -threads 1 -filter_threads 1 -i "$name" \
                    -vf "$convolution" -c:v rawvideo -pix_fmt bgr24 out.avi)
  row "ffmpeg_convolution,_1_thread" "$frames" "$t" "$copy"
  t=$(best_seconds ffmpeg -nostdin -loglevel error -y -i "$name" -vf "$convolution" -c:v rawvideo -pix_fmt bgr24 out.avi)
  row "ffmpeg_convolution,_default_threads" "$frames" "$t" "$copy"
done
echo
echo "targets: pxvenhance enhancing at least as fast as ffmpeg with 1 thread; --disable within 1.5 x the copy"
