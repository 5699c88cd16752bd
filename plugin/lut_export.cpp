/*
 * Exports the current grade as a .cube file by rendering an identity lattice as if it were a
 * picture, so each entry ends up holding the graded colour of its position. The save panel opens
 * only after the render has succeeded, and the file is written last. Standard exceptions are
 * logged and not passed on.
 */
#include "plugin/lut_export.h"

#include <ctime>
#include <exception>
#include <stdexcept>

#include "logging/debug_log.h"
#include "pipeline/render/frame_render.h"
#include "platform/save_panel.h"
#include "plugin/cube_lut.h"
#include "plugin/render_parameters_build.h"
#include "plugin/velmora.h"

namespace gpu = VelmoraCore::gpu;

void render_lut_lattice(Velmora& velmora, const VelmoraCore::RenderParameters& record, std::uint32_t n,
                        std::vector<gpu::float4>& lattice) {
    // The lattice is treated as an image n * n wide and n high: n = 33 gives 1089 by 33, or 35937
    // entries. Widening n first keeps the product out of 32-bit arithmetic.
    const std::size_t width = std::size_t{n} * n, height = n;
    if (lattice.size() != width * height) throw std::invalid_argument("The lattice does not hold n cubed entries");
    // The view points at the lattice's own memory with unpadded rows, so the render overwrites the
    // identity colours in place.
    const VelmoraCore::FrameView image{reinterpret_cast<std::byte*>(lattice.data()),
                                       nullptr,
                                       width * sizeof(gpu::float4),
                                       static_cast<std::uint32_t>(width),
                                       static_cast<std::uint32_t>(height),
                                       VelmoraCore::PixelType::float4,
                                       VelmoraCore::ChannelOrder::rgba};
    VelmoraCore::FrameRenderer(velmora.resources, LUT_EXPORT_STORE_KEY)
        .render(image, velmora.bitmap(BitmapResource::profile_watermark), record);
    // The export renders under a store key of its own, and what was kept for it is not needed
    // after this one render.
    velmora.release_resources(LUT_EXPORT_STORE_KEY);
}

std::string open_file_dialog() {
    const std::time_t seconds = std::time(nullptr);
    std::tm now{};
    localtime_r(&seconds, &now);
    char stamp[64];
    // Hyphens are used in the time as well, because colons and slashes are troublesome in file
    // names.
    std::strftime(stamp, sizeof stamp, "%d-%m-%Y %H-%M-%S", &now);

    platform::appkit::save_panel_request panel;
    panel.allowed_file_types = {"cube", "CUBE"};
    panel.extension_hidden = false;
    panel.can_create_directories = true;
    panel.title = "Export 3D LUT";
    panel.name_field_label = "Export to: ";
    panel.name_field_string_value = std::string("Velmora-LUT-") + stamp + ".cube";
    const platform::appkit::save_panel_answer answer = platform::appkit::run_save_panel(panel);
    // An empty path tells the caller that the user cancelled.
    return answer.response == platform::appkit::modal_response_ok ? answer.path : std::string();
}

void export_3d_lut(PF_ParamDef** params, std::uint32_t n) {
    // A size of zero has no lattice to render, so no panel is shown.
    if (n == 0) return;
    try {
        Velmora& velmora = Velmora::instance();
        const VelmoraCore::RenderParameters record = get_render_parameters(params);
        // Without both profiles the render would only stamp the not-installed
        // overlay: there is no grade to export.
        if (!record.profiles_ready)
            throw std::runtime_error("Cannot export a 3D LUT: a chosen camera profile is not installed");
        std::vector<gpu::float4> lattice = VelmoraCore::Utils::identity_rgba_lut(n);
        render_lut_lattice(velmora, record, n, lattice);
        const std::string path = open_file_dialog();
        // Cancelling discards the rendered lattice and is not logged as a failure.
        if (path.empty()) return;
        VelmoraCore::Utils::write_cube_lut(path, n, lattice);
    } catch (const std::exception& e) {
        LOG_MESSAGE(ERR, MercuryRenderer, "%s", e.what());
    }
}
