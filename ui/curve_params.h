#pragma once

// The curve panels' side of the shared slot rule: slots read from and
// written into the parameter array of an event.

#include <vector>

#include "pipeline/curves/curve_slots.h"
#include "platform/host_sdk/effect.h"

namespace curve_params {

using curve_slots::Point;

// Reads slot values from the array; a missing entry throws
// std::invalid_argument "Missing parameter <index>".
curve_slots::SlotReader reader(PF_ParamDef** params);

std::vector<Point> rgb_points(RgbCurveType curve, PF_ParamDef** params);
std::vector<Point> hsl_points(HslCurveType curve, PF_ParamDef** params, bool wrap);
// The used HSL points in slot order: the panel keeps them packed at the
// front, so a point's place in the list is its slot.
std::vector<Point> hsl_slot_points(HslCurveType curve, PF_ParamDef** params);

// Writes one slot's x and y, each with the changed flag.
void write_rgb_slot(PF_ParamDef** params, RgbCurveType curve, int slot, Point p);
void write_hsl_slot(PF_ParamDef** params, HslCurveType curve, int slot, Point p);

// Re-packs a curve: every used slot's point (x above the unused marker),
// sorted by x into the first slots, every slot written with the changed flag.
void repack_rgb(PF_ParamDef** params, RgbCurveType curve);
void repack_hsl(PF_ParamDef** params, HslCurveType curve);

}  // namespace curve_params
