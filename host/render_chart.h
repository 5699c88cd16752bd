#pragma once

// The demo frame: a chart of grey and colour patches, made of Rec.709
// scene-linear values taken into one demo camera's gamut and encoded with
// its curve, so it looks as that camera would have recorded the chart.

#include <ostream>
#include <string>
#include <vector>

#include "host/frames.h"
#include "tools/demo_reference.h"

namespace velmora::host {

// Columns and rows of patches, and the patch size in pixels.
inline constexpr int chart_columns = 8;
inline constexpr int chart_rows = 6;

// The scene-linear Rec.709 colour of patch (column, row).
testdata::demo::rgb chart_patch_linear(int column, int row);

// The chart in `camera`'s code values (alpha 1), patches of `patch` pixels.
Image demo_chart(testdata::demo::camera camera, int patch = 48);

// `velmora-host chart`: writes the demo chart in one demo camera's encoding
// (--camera id or name, --out FILE, optional --patch pixels). Returns the
// exit status.
int chart_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace velmora::host
