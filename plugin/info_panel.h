#pragma once

// The Info panel of custom-interface parameter 1: the product's header
// image with the version text on it. It keeps no state and takes only draw
// events.

#include "ui/adobeui/panel.h"

class InfoPanel : public adobeui::panel {
public:
    // Draws the header image (the BGRA copy when the host's supplier takes
    // BGRA, else the file's image reordered to ARGB) and "v1.41" in white.
    // Missing Drawbot suites raise 516; a missing custom-interface suite,
    // drawing reference, supplier or surface draws nothing and returns 0.
    // The event's out flags gain handled (1) in every case that returns.
    PF_Err draw(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                PF_EventExtra* event) override;
};

// The process's one Info panel.
InfoPanel& info_panel();
