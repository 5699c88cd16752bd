#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (packages, configure and build, through
# scripts/setup.sh), then runs the main job: `velmora-host render` loads the
# built plug-in and applies the effect through its real entry point to the
# demo frame the build generates (a chart as the demo Sony camera records it
# in S-Log3), matching it to the demo ARRI camera (LogC3), without and with a
# grade, as After Effects (smart render) and as Premiere (software render).
# The demo camera set is installed in a scratch root; the images go to
# build/demo-out/:
#   source_slog3.png                      the chart as shot (log, flat)
#   match_slog3_to_logc3.tif              matched, in LogC3, 32-bit float (After Effects)
#   match_slog3_to_logc3_display.png      matched, through the target's view LUT
#   grade_slog3_to_logc3_display.png      matched and graded, through the view LUT (Premiere)
#   grade_slog3_to_logc3.exr              matched and graded, in LogC3, 32-bit float
#   *.ini                                 the settings each image was rendered with
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build"
"$here/scripts/setup.sh" "$build" RelWithDebInfo

out="$build/demo-out"
rm -rf "$out"
mkdir -p "$out"
# The plug-in reads the camera list and packs, and writes its logs, under the root.
cp -r "$build/demo" "$out/root"
export VELMORA_ROOT="$out/root" HOME=/demo POCL_CACHE_DIR="$build/pocl-cache"

cat > "$out/match.ini" <<'INI'
source = Sony FX6 S-Log3 / S-Gamut3.Cine
target = ARRI ALEXA Mini LogC3 / Wide Gamut 3
INI
{ cat "$out/match.ini"; printf '[options]\noutput_transform = on\n'; } > "$out/match_display.ini"
cat > "$out/grade.ini" <<'INI'
source = Sony FX6 S-Log3 / S-Gamut3.Cine
target = ARRI ALEXA Mini LogC3 / Wide Gamut 3
[grade]
exposure = 0.4
temperature = 600
saturation = 125
midtones_hue = 35
midtones_saturation = 0.25
lift = -0.02
luma_curve = 0,0 0.25,0.2 0.75,0.82 1,1
hsl_saturation = 0.05,0.1 0.35,0.15
INI
{ cat "$out/grade.ini"; printf '[options]\noutput_transform = on\n'; } > "$out/grade_display.ini"

host="$build/host/velmora-host"
frames="$build/demo-frames"
cp "$frames/chart_slog3.png" "$out/source_slog3.png"
"$host" render --in "$frames/chart_slog3.tif" --out "$out/match_slog3_to_logc3.tif" --settings "$out/match.ini"
"$host" render --in "$frames/chart_slog3.png" --out "$out/match_slog3_to_logc3_display.png" --settings "$out/match_display.ini"
"$host" render --in "$frames/chart_slog3.png" --out "$out/grade_slog3_to_logc3_display.png" --settings "$out/grade_display.ini" --host premiere
"$host" render --in "$frames/chart_slog3.tif" --out "$out/grade_slog3_to_logc3.exr" --settings "$out/grade.ini"
echo "run_demo: images in $out"
