#!/bin/sh
# run-tests.sh BUILD JOBS [native|x86|x64 ...]: runs ctest in each build and
# fails when any of them fails. Native tests run sanitized; Windows tests run
# under Wine in the build's own prefix.
set -u
build=$1; jobs=$2; shift 2
[ $# -gt 0 ] || set -- native x86 x64
status=0
for b in "$@"; do
  echo "=== tests: $b ==="
  # One test run per build folder at a time: each run owns that folder's
  # Wine server and shuts it down at the end. The lock stays with flock
  # itself (-o): the persistent wineserver the run starts must not inherit it.
  flock -o "$build/.lock-$b" ctest --test-dir "$build/$b" --output-on-failure -j "$jobs" || status=1
done
exit $status
