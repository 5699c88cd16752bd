/*
 * Derives the two data-range check boxes from the chosen source and target cameras through an
 * installed look-up, while its event handlers change nothing and report success.
 */
#include "ui/data_range.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "ui/panel_parameters.h"
#include "ui/parameter_positions.h"

DataRange::DataRange() = default;

std::int32_t DataRange::range_checkbox(std::int32_t profile_range) noexcept { return profile_range == 0 ? 0 : 1; }

void DataRange::reset(PF_ParamDef** params) {
    if (!range_of_) throw std::logic_error("DataRange has no profile look-up");
    auto range_of_camera = [&](std::int32_t camera_index) -> std::int32_t {
        if (params == nullptr || params[camera_index] == nullptr)
            throw std::invalid_argument("Missing parameter " + std::to_string(camera_index));
        const double id = params[camera_index]->u.fs_d.value;
        if (!(id > 1)) return 0;  // no camera; also NaN
        // The fraction is cut off, and an id too large for int is capped because converting it
        // would be undefined behaviour.
        return range_of_(id < 2147483647.0 ? static_cast<int>(id) : 2147483647);
    };
    // Both ranges are found before either box is written, so a missing camera parameter or a
    // failing look-up leaves both as they were.
    const std::int32_t source = range_of_camera(SOURCE_CAMERA);
    const std::int32_t target = range_of_camera(TARGET_CAMERA);
    adobeui::params::write_checkbox(params, SOURCE_DATA_RANGE, range_checkbox(source));
    adobeui::params::write_checkbox(params, TARGET_DATA_RANGE, range_checkbox(target));
}

void DataRange::setup_ui(PF_EventExtra*) {}

PF_Err DataRange::draw(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_EventExtra* event) {
    setup_ui(event);
    return PF_Err_NONE;
}

PF_Err DataRange::click_event(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_EventExtra*) {
    return PF_Err_NONE;
}

PF_Err DataRange::cursor_event(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_EventExtra*) {
    return PF_Err_NONE;
}
