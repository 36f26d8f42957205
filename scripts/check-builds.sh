#!/bin/sh
# check-builds.sh BUILD JOBS: configures and builds the whole tree (tests
# included) in every build type besides the default one, for the three
# builds, with warnings as errors; then the native build once more without
# the benchmark's peers (Google Benchmark, OpenCV). Fails at the first
# build that does not build.
set -eu
build=$1; jobs=$2
root=$(cd "$(dirname "$0")/.." && pwd)
toolchain_of() {
  case $1 in
    native) ;;
    x86) echo "-DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchain-i686-w64-mingw32.cmake" ;;
    x64) echo "-DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchain-x86_64-w64-mingw32.cmake" ;;
  esac
}
configure_and_build() {  # configure_and_build FOLDER ARCH CMAKE_ARGS...
  dir=$1; arch=$2; shift 2
  echo "=== build: $(basename "$dir") ==="
  # shellcheck disable=SC2046
  cmake -S "$root" -B "$dir" --no-warn-unused-cli -DPXV_WERROR=ON $(toolchain_of "$arch") "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" >"$dir/build.log" 2>&1 || { tail -40 "$dir/build.log"; exit 1; }
}
for type in Debug Release MinSizeRel; do
  for arch in native x86 x64; do
    configure_and_build "$build/types/$type-$arch" "$arch" -DCMAKE_BUILD_TYPE=$type
  done
done
configure_and_build "$build/types/native-without-bench-peers" native \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_OpenCV=ON
echo "every build type builds with warnings as errors"
