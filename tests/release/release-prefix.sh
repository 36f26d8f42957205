#!/bin/sh
# release-prefix.sh up OUT_DIR X86_DIR X64_DIR HELP_DIR NSI ARCH | down
#
# up: builds the installer from this build and its sibling (the 32-bit files
# for the 64-bit build and the other way round), uncompressed for speed, as
# version 2.0 and as 2.1 (the upgrade); the same installer whose PXVEgHnc.ax
# of this build's architecture ARCH cannot be loaded, so that its
# registration fails; and (given PXV_STALLING_MODULE) one whose registration
# of ARCH never ends. Then makes the fresh prefix the installers run in (tests/server/regprefix.sh, with WINEPREFIX and
# the rest from the environment). Without the sibling build it writes
# OUT_DIR/missing saying what to build, and the installer tests skip.
# down: stops that prefix's wineserver.
set -eu
: "${PXV_SOURCE_DIR:?}"
if [ "${1:-}" = down ]; then
  exec sh "$PXV_SOURCE_DIR/tests/server/regprefix.sh" down
fi
[ "${1:-}" = up ] && [ $# -eq 7 ] || { echo "usage: release-prefix.sh up OUT X86 X64 HELP NSI ARCH | down" >&2; exit 2; }
out=$2; x86=$3; x64=$4; help=$5; nsi=$6; broken_arch=$7
# What the installer takes from each architecture's folder.
files="PXVEgHnc.ax pxvplay.exe pxvenhance.exe pxvpreview.exe include/PXVEgHnc.h include/PXVEgHnc_i.c"
rm -rf "$out"
mkdir -p "$out"
for dir in "$x86" "$x64"; do
  for file in $files; do
    if [ ! -f "$dir/$file" ]; then
      echo "$dir/$file is not built: build both architectures (make x86 x64)" >"$out/missing"
      cat "$out/missing"
      exec sh "$PXV_SOURCE_DIR/tests/server/regprefix.sh" up
    fi
  done
done
version=2.0
build() {  # build X86 X64 OUTFILE [makensis options], of version $version
  x86_files=$1; x64_files=$2; outfile=$3; shift 3
  makensis -V1 -DFAST -DVERSION="$version" -DX86_DIR="$x86_files" -DX64_DIR="$x64_files" -DHELP_DIR="$help" \
    -DOUTFILE="$outfile" "$@" "$nsi"
}
build "$x86" "$x64" "$out/PXVZizUzo-2.0.exe"
# The same files as a newer version, for the upgrade.
version=2.1
build "$x86" "$x64" "$out/PXVZizUzo-2.1.exe"
version=2.0

# The broken copy: every file as built, but one module is not a DLL.
copy_files() {  # copy_files FROM TO
  for file in $files; do
    mkdir -p "$(dirname "$2/$file")"
    cp "$1/$file" "$2/$file"
  done
}
copy_files "$x86" "$out/broken/x86"
copy_files "$x64" "$out/broken/x64"
echo "not a DLL" >"$out/broken/$broken_arch/PXVEgHnc.ax"
build "$out/broken/x86" "$out/broken/x64" "$out/PXVZizUzo-2.0-broken.exe"

# The stalling copy: the module of ARCH is PXV_STALLING_MODULE, whose
# registration waits at a message box; the installer gives up after 5 s.
if [ -n "${PXV_STALLING_MODULE:-}" ]; then
  copy_files "$x86" "$out/stalling/x86"
  copy_files "$x64" "$out/stalling/x64"
  cp "$PXV_STALLING_MODULE" "$out/stalling/$broken_arch/PXVEgHnc.ax"
  build "$out/stalling/x86" "$out/stalling/x64" "$out/PXVZizUzo-2.0-stalling.exe" -DREGSVR32_SECONDS=5
fi
exec sh "$PXV_SOURCE_DIR/tests/server/regprefix.sh" up
