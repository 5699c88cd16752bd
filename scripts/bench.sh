#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (packages, configure and build, through
# scripts/setup.sh), then runs the benchmark on the generated demo camera set:
# a UHD frame of a synthetic scene, shot in S-Log3, matched to an ARRI LogC3
# look and fully graded on OpenCL, against ffmpeg's lut3d filter with the same
# match; then the frame through the plug-in's entry point (After Effects and
# Premiere), each frame paired with OpenColorIO's CPU processor applying the
# plug-in's exported .cube. Writes the report and the frames as PNG images to
# build/bench-out/:
#   source_slog3.png                the frame as shot (log, flat)
#   match_slog3_to_logc3.png        the frame in the target camera's log
#   match_slog3_to_logc3_display.png  the same through the target's view LUT
#   grade_slog3_to_logc3.png        matched, graded and through the view LUT
#   bench.txt                       the timings
#   ui_bench.txt                    one draw of the Info panel and of the widget gallery
# Extra arguments go to vl_bench (e.g. --iterations 10, --target log3g10).
#   scripts/bench.sh [vl_bench arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build"
"$here/scripts/setup.sh" "$build" RelWithDebInfo

export POCL_CACHE_DIR="$build/pocl-cache"
out="$build/bench-out"
mkdir -p "$out"
"$build/bench/vl_bench" --demo-root "$build/demo" --png-dir "$out" "$@" | tee "$out/bench.txt"
# One draw of the Info panel and of the widget gallery through the entry point.
"$build/bench/vl_ui_bench" | tee "$out/ui_bench.txt"
echo "bench: report and images in $out"
