#pragma once

// The demo cameras as the stand-in host's settings resolve them, and one
// grade between the first two that changes every part of the picture.

#include <string>
#include <vector>

#include "host/render_command.h"
#include "pipeline/profile.h"
#include "plugin/parameters.h"
#include "tools/demo_reference.h"

namespace demo_grade {

inline const std::vector<VelmoraCore::Profile>& demo_profiles() {
    static const auto list = [] {
        std::vector<VelmoraCore::Profile> p;
        for (const auto& d : testdata::demo::cameras()) {
            VelmoraCore::Profile q;
            q.id = d.profile_id;
            p.push_back(q);
        }
        return p;
    }();
    return list;
}

inline velmora::host::RenderSettings graded() {
    const auto& cams = testdata::demo::cameras();
    velmora::host::RenderSettings s;
    s.source = std::to_string(cams[0].profile_id);
    s.target = std::to_string(cams[1].profile_id);
    s.values = {{EXPOSURE, 0.3}, {SATURATION, 115}, {MIDTONES_HUE, 40}, {MIDTONES_SATURATION, 0.2}, {LIFT, 0.02}};
    return s;
}

}  // namespace demo_grade
