#!/bin/sh
# Copies the frame of the last ge_frame test run (one raster thread) over the
# golden image. Look at it first (for example: convert the PPM to PNG and open
# it); the golden changes only in a commit whose reviewer has seen the frame.
#
# Usage: tests/e2e/update_ge_frame_golden.sh [build directory, default build]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
candidate=$build/tests/e2e/ge_frame/frame_threads1.ppm
if [ ! -f "$candidate" ]; then
  echo "no candidate at $candidate: run ctest -R ge_frame_threads_1 first" >&2
  exit 1
fi
mkdir -p "$root/tests/e2e/golden"
cp "$candidate" "$root/tests/e2e/golden/ge_frame.ppm"
echo "golden frame written from $candidate"
