#!/bin/sh
# run-tests.sh BUILD JOBS [native|x86|x64 ...]: runs ctest in each build and
# fails when any of them fails. Native tests run sanitized; Windows tests run
# under Wine in the build's own prefixes.
set -u
build=$1; jobs=$2; shift 2
[ $# -gt 0 ] || set -- native x86 x64
status=0

free_mb() { df -Pm "$1" | awk 'NR == 2 { print $4 }'; }

# What a run of each build writes at most: the outputs of its longest tool
# tests (over 4 GB each) and the Wine prefixes it makes (about 0.6 GB each in
# a 32-bit build, 1.2 GB in a 64-bit one; the pristine ones are copied anew
# in place on every run). A disk that fills during a run makes Wine fail in
# ways that point anywhere but at the disk, so a run that cannot fit is
# refused up front.
needed_mb() {  # needed_mb BUILD_NAME
  case $1 in
    native) echo 1000; return ;;
    x86) need=10000; prefix_mb=600 ;;
    *) need=6000; prefix_mb=1200 ;;
  esac
  for prefix in wineprefix uiprefix readmeprefix regprefix regprefix.pristine installprefix \
                installprefix.pristine; do
    [ -f "$build/$1/$prefix/system.reg" ] || need=$((need + prefix_mb))
  done
  echo $need
}

for b in "$@"; do
  echo "=== tests: $b ==="
  need=$(needed_mb "$b")
  have=$(free_mb "$build/$b")
  if [ "$have" -lt "$need" ]; then
    echo "run-tests: the $b tests need about $need MB of free disk space; $build/$b has $have MB" >&2
    status=1
    continue
  fi
  # One test run per build folder at a time: each run owns that folder's
  # Wine server and shuts it down at the end. The lock stays with flock
  # itself (-o): the persistent wineserver the run starts must not inherit it.
  if ! flock -o "$build/.lock-$b" ctest --test-dir "$build/$b" --output-on-failure -j "$jobs"; then
    status=1
    echo "run-tests: $b failed with $(free_mb "$build/$b") MB free on the build's disk" >&2
  fi
done
exit $status
