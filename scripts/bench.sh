#!/bin/sh
# bench.sh BUILD [BENCH_ARGS...]: every benchmark, each table and ratio.
#   1. the engine natively (Google Benchmark, with the scalar reference and
#      OpenCV; BENCH_ARGS go to it), then 8-bit palette frames beside the
#      ordinary frame routine
#   2. the engine as it ships, natively and as the i686 and x86_64 Windows
#      executables under Wine, each beside a memcpy in its own process, and
#      the Windows engines against the native one
#   3. the filter in real Wine graphs, both architectures
#   4. pxvenhance end to end on 720p and 1080p clips beside ffmpeg and a copy
# Timings are ratios within one run; nothing here is a test.
set -eu
build=$(cd "$1" && pwd); shift
root=$(cd "$(dirname "$0")/.." && pwd)
work="$build/bench/run"
mkdir -p "$work"

prefix_env() { # ARCH: the environment of that build's Wine prefix
  if [ "$1" = x86 ]; then
    echo "WINEPREFIX=$build/x86/wineprefix WINEARCH=win32 WINELOADER=/usr/lib/wine/wine"
  else
    echo "WINEPREFIX=$build/x64/wineprefix WINEARCH=win64 WINELOADER=/usr/lib/wine/wine64"
  fi
}
# One wineserver per prefix for the whole run (one may already be serving it).
for arch in x86 x64; do
  env $(prefix_env $arch) "$root/scripts/wine-prefix.sh" up || true
done
cleanup() {
  for arch in x86 x64; do
    env $(prefix_env $arch) "$root/scripts/wine-prefix.sh" down
  done
}
trap cleanup EXIT INT TERM

echo "=== 1. engine, native (Google Benchmark) ==="
"$build/bench/bin/pxv_bench" "$@"
"$build/bench/bin/pxv_palette_ratios"

echo
echo "=== 2. engine as it ships: native, x86 and x64 under Wine ==="
"$build/bench/bin/pxv_engine_ratios" --results "$work/engine-native.txt"
for arch in x86 x64; do
  "$build/$arch/wine-run" "$build/$arch/$arch/pxv_engine_ratios.exe" --results "$work/engine-$arch.txt" </dev/null
done
# Lines: "bits/mult name ms name ms ...": engine is the first pair, memcpy the last.
awk '
  FNR == 1 { arch = FILENAME; sub(/.*engine-/, "", arch); sub(/\.txt$/, "", arch) }
  { engine[arch, $1] = $3; copy[arch, $1] = $NF; if (arch == "native") order[++n] = $1 }
  END {
    printf "\nengine ms per frame and engine/memcpy per architecture; Windows engine / native engine\n"
    printf "%-9s %9s %9s %9s   %7s %7s %7s   %8s %8s\n", "bits/mult", "native", "x86", "x64",
           "nat/cp", "x86/cp", "x64/cp", "x86/nat", "x64/nat"
    for (i = 1; i <= n; ++i) {
      c = order[i]
      printf "%-9s %9.3f %9.3f %9.3f   %7.2f %7.2f %7.2f   %8.2f %8.2f\n", c,
             engine["native", c], engine["x86", c], engine["x64", c],
             engine["native", c] / copy["native", c], engine["x86", c] / copy["x86", c],
             engine["x64", c] / copy["x64", c],
             engine["x86", c] / engine["native", c], engine["x64", c] / engine["native", c]
    }
    printf "targets: x86/nat <= 1.5 in every case; moonshot: engine/memcpy <= 2 everywhere\n"
  }' "$work/engine-native.txt" "$work/engine-x86.txt" "$work/engine-x64.txt"

echo
echo "=== 3. the filter in real Wine graphs ==="
for arch in x86 x64; do
  "$build/$arch/wine-run" "$build/$arch/$arch/pxv_graph_bench.exe" </dev/null
done

echo
echo "=== 4. pxvenhance end to end ==="
sh "$root/scripts/tool-bench.sh" "$build" "$work"
