#pragma once

// Levels over the instance's histogram, drawn in custom-interface parameter
// 205: the red, green and blue histograms of the last rendered frame in a
// black box, bars for the crushed and clipped share of each channel, and
// three knobs for the black, mid and white points (parameters 232 to 234),
// kept in order whichever one changes: a click by levels_model::move, a drag
// by set_levels_values.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/host_sdk/effect.h"
#include "ui/adobeui/panel.h"
#include "ui/levels_model.h"

// One rendered frame's thumbnail counts, as the panel reads them.
struct LevelsHistogram {
    std::uint64_t reference_width = 0;
    std::uint64_t reference_height = 0;
    std::uint64_t pixel_per_channel = 0;
    std::vector<std::uint32_t> bins;  // red 0..255, green 256..511, blue 512..767
};

class Levels : public adobeui::panel {
public:
    Levels();
    Levels(const Levels&) = delete;
    Levels& operator=(const Levels&) = delete;

    // The histogram of the effect instance an event is for, or none
    // (After Effects, an instance not rendered yet, no instance data).
    // Installed by the owner, which keeps the histograms.
    using HistogramLookup = std::function<std::optional<LevelsHistogram>(PF_InData*)>;
    void set_histogram_lookup(HistogramLookup lookup) { histogram_of_ = std::move(lookup); }

    void setup_ui(PF_ParamDef** params, PF_EventExtra* event);
    // Ends a drag and writes the declared defaults. Throws
    // std::invalid_argument when a parameter it writes is missing.
    void reset(PF_ParamDef** params);
    // Whether the most recent draw event drew this panel.
    bool is_drawing() const noexcept { return drawing_; }
    void reset_is_drawing() noexcept { drawing_ = false; }

    PF_Err draw(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                PF_EventExtra* event) override;
    PF_Err click_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                       PF_EventExtra* event) override;
    PF_Err cursor_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                        PF_EventExtra* event) override;
    PF_Err drag_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                      PF_EventExtra* event) override;

    // A drag's move of one point (232, 233 or 234): from points in order
    // with their gaps, levels_model::follow (mid in proportion when black or
    // white moves); from points out of order, levels_model::move. The point
    // changed and every point that moved are written.
    void set_levels_values(int index, float value, PF_ParamDef** params) const;

    const levels_model::Layout& layout() const { return layout_; }
    bool dragging() const { return dragging_; }
    int selected() const { return selected_; }

private:
    PF_Err draw_histogram(const LevelsHistogram& h, DRAWBOT_Suites* suites, DRAWBOT_SurfaceRef surface,
                          DRAWBOT_SupplierRef supplier) const;
    PF_Err draw_knobs(PF_ParamDef** params, DRAWBOT_Suites* suites, DRAWBOT_SurfaceRef surface,
                      DRAWBOT_SupplierRef supplier) const;

    // Writes the point `index` was changed to and every point that moved.
    void write_points(int index, const levels_model::Points& before, const levels_model::Points& after,
                      PF_ParamDef** params) const;

    levels_model::Layout layout_{};
    bool dragging_ = false;
    int selected_ = -1;
    // The drag began on points in order with their gaps: it moves them with
    // set_levels_values, otherwise with levels_model::move as the click did.
    bool follows_ = false;
    bool drawing_ = false;
    bool warned_ = false;  // "No histogram available" said since the last histogram
    HistogramLookup histogram_of_;
};
