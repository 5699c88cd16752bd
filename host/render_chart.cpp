/*
 * Draws a test chart as a chosen demo camera would record it and writes it to an image file.
 * chart_patch_linear supplies one linear colour per patch, and demo_chart moves it into the
 * camera's gamut, encodes it with the camera's curve and fills a square with it. chart_command
 * finds the camera by ID or name and picks the output form from the file extension.
 */
#include "host/render_chart.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "host/render_command.h"

namespace velmora::host {

namespace demo = testdata::demo;

demo::rgb chart_patch_linear(int column, int row) {
    if (row == 0) {
        // Grey ramp in stops around middle grey: 0.18 * 2^(column - 5).
        const double g = 0.18 * std::pow(2.0, column - 5);
        // Column 5 gives 0.18 itself, and column 0 gives 0.18 / 32 = 0.005625.
        return {g, g, g};
    }
    // Hue circle in rows 1 to 4 at falling saturation, skin and mixed tones in row 5.
    if (row <= 4) {
        const double hue = column / static_cast<double>(chart_columns);
        // Rows 1 to 4 give 1.0, 0.8, 0.6 and 0.4.
        const double saturation = 1.0 - 0.2 * (row - 1);
        const double level = 0.35;
        double rgb[3];
        for (int c = 0; c < 3; ++c) {
            const double k = std::fmod(hue * 6.0 + (c == 0 ? 0.0 : c == 1 ? 4.0 : 2.0), 6.0);
            // w is how far a channel is pulled down: 1 for k from 1 to 3, 0 from 4 up to 6, with
            // ramps between. Column 0 has k of 0, 4 and 2 for red, green and blue, so only blue
            // drops: to 0 in row 1 and to 0.35 * 0.6 = 0.21 in row 4, which makes a yellow.
            const double w = std::clamp(std::min(k, 4.0 - k), 0.0, 1.0);
            rgb[c] = level * (1.0 - saturation * w);
        }
        return {rgb[0], rgb[1], rgb[2]};
    }
    static const demo::rgb tones[chart_columns] = {{0.40, 0.25, 0.18}, {0.55, 0.38, 0.28}, {0.22, 0.13, 0.09},
                                                   {0.10, 0.20, 0.45}, {0.30, 0.45, 0.12}, {0.80, 0.78, 0.70},
                                                   {0.02, 0.02, 0.03}, {0.95, 0.10, 0.05}};
    // The column is used as an index without a check, so it must lie between 0 and chart_columns -
    // 1.
    return tones[column];
}

Image demo_chart(demo::camera camera, int patch) {
    const auto rec709 = demo::rgb_to_xyz(12);
    const auto camera_npm = demo::rgb_to_xyz(demo::describe(camera).gamut);
    // Read from the right: chart RGB to XYZ, adaptation from the chart's white to the camera's,
    // then XYZ to camera RGB. Without the adaptation, greys would pick up a tint wherever the two
    // whites differ.
    const auto to_camera = demo::multiply(
        demo::inverse(camera_npm),
        demo::multiply(demo::bradford(demo::white_of(rec709), demo::white_of(camera_npm)), rec709));
    Image image(chart_columns * patch, chart_rows * patch);
    for (int row = 0; row < chart_rows; ++row)
        for (int column = 0; column < chart_columns; ++column) {
            const demo::rgb c = demo::apply_matrix(to_camera, chart_patch_linear(column, row));
            // A camera records no negative light.
            const float code[3] = {static_cast<float>(demo::encode(camera, std::max(c.r, 0.0))),
                                   static_cast<float>(demo::encode(camera, std::max(c.g, 0.0))),
                                   static_cast<float>(demo::encode(camera, std::max(c.b, 0.0)))};
            // The upper bounds are exclusive, so patches meet without gap or overlap: at 48
            // pixels, column 1 covers x from 48 to 95.
            for (int y = row * patch; y < (row + 1) * patch; ++y)
                for (int x = column * patch; x < (column + 1) * patch; ++x) {
                    float* p = image.pixel(x, y);
                    p[0] = code[0];
                    p[1] = code[1];
                    p[2] = code[2];
                    p[3] = 1.0f;
                }
        }
    return image;
}

int chart_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string camera, out_path;
    int patch = 48;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--camera" && i + 1 < args.size()) camera = args[++i];
        else if (args[i] == "--out" && i + 1 < args.size()) out_path = args[++i];
        else if (args[i] == "--patch" && i + 1 < args.size()) patch = std::atoi(args[++i].c_str());
        else camera.clear(), out_path.clear(), i = args.size();
    }
    // atoi gives 0 for text that is not a number, which the lower limit turns into a usage error.
    if (camera.empty() || out_path.empty() || patch < 1 || patch > 512) {
        err << "usage: velmora-host chart --camera ID|NAME --out IMAGE [--patch PIXELS]\n";
        return 2;
    }
    try {
        std::vector<VelmoraCore::Profile> demo_profiles;
        for (const auto& d : demo::cameras()) {
            VelmoraCore::Profile p;
            p.id = d.profile_id;
            p.manufacturer = d.manufacturer;
            p.model = d.model;
            p.name = d.profile_name;
            demo_profiles.push_back(p);
        }
        const auto which = demo::camera_for_profile(resolve_profile(camera, demo_profiles));
        // A name can resolve to a profile that has no demo camera, so the result is tested before
        // it is used.
        if (!which) throw std::runtime_error("No demo camera is named \"" + camera + "\"");
        // Without a dot, rfind gives npos and adding 1 wraps to 0, so the whole path is taken as
        // the extension.
        std::string ext = out_path.substr(out_path.rfind('.') + 1);
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF.
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        write_image(out_path, demo_chart(*which, patch), ext == "tif" || ext == "tiff" || ext == "exr");
        out << "velmora-host chart: wrote " << out_path << '\n';
        return 0;
    } catch (const std::exception& e) {
        err << "velmora-host chart: " << e.what() << '\n';
        return 1;
    }
}

}  // namespace velmora::host
