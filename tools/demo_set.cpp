/*
 * Builds the demo camera set in memory from the colour functions of the demo reference and writes
 * it to disk. Curves and LUTs are sampled from those functions, narrowed to float and handed to
 * the pack writer, while view LUTs and interface images go through the resource writer. The list
 * of cameras drives every loop, so packs, view LUTs and the XML list stay in step. write_demo_set
 * is the outermost call and ends by calling write_demo_resources, which can also run alone.
 */
#include "tools/demo_set.h"

#include "math/matrix4.h"
#include "pipeline/camerapack/chunk_type.h"
#include "pipeline/profile.h"
#include "tools/camera_list_writer.h"
#include "tools/camera_pack_writer.h"
#include "tools/demo_images.h"

namespace testdata::demo {

namespace {

using camerapack::chunk_type;

// Puts the 3x3 matrix in the upper left of a 4x4 one and fills the rest from the identity. Each
// row gains a zero, so m[5] lands at position 6 of the sixteen values.
math::matrix4<float> to_matrix4(const matrix3& m) {
    auto f = [&](int i) { return static_cast<float>(m[i]); };
    return {f(0), f(1), f(2), 0, f(3), f(4), f(5), 0, f(6), f(7), f(8), 0, 0, 0, 0, 1};
}

// Calls the transform once per lattice point and appends its result with a fourth value of 1.
// Point (r, g, b) starts at float 4 * (r + n * (g + n * b)). n must be at least 2, because the
// coordinates divide by n - 1.
template <typename Transform>
std::vector<float> lattice(std::uint32_t n, Transform&& transform) {
    std::vector<float> values;
    // Starting the product with a std::size_t keeps it from wrapping in 32 bits. For n = 129 it is
    // 4 * 2,146,689 = 8,586,756 floats.
    values.reserve(std::size_t{4} * n * n * n);
    for (std::uint32_t b = 0; b < n; ++b)
        for (std::uint32_t g = 0; g < n; ++g)
            for (std::uint32_t r = 0; r < n; ++r) {
                // The divisor is n - 1, so both ends of each axis are sampled exactly: with n =
                // 64, index 63 gives 1 and index 32 gives 32/63, about 0.508.
                const rgb out = transform(rgb{double(r) / (n - 1), double(g) / (n - 1), double(b) / (n - 1)});
                values.insert(values.end(),
                              {static_cast<float>(out.r), static_cast<float>(out.g), static_cast<float>(out.b), 1.0f});
            }
    return values;
}

// Distinct scramble tables per file, fixed so the set is reproducible.
std::uint32_t seed_for(camera c) { return 1000 + static_cast<std::uint32_t>(c); }

}  // namespace

std::vector<math::vector2<float>> cv_to_lin_points(camera c) {
    std::vector<math::vector2<float>> points;
    points.reserve(curve_points);
    const double low = lowest_code_value(c);
    for (std::uint32_t i = 0; i < curve_points; ++i) {
        // Stretches the even spacing over low..1: i = 0 gives low and i = 1023 gives 1. A camera
        // whose lowest code value is below 0 thus gets its first points at negative code values.
        const double cv = low + (1.0 - low) * double(i) / (curve_points - 1);
        points.push_back({static_cast<float>(cv), static_cast<float>(decode(c, cv))});
    }
    return points;
}

std::vector<math::vector2<float>> lin_to_cv_points(camera c) {
    std::vector<math::vector2<float>> points = cv_to_lin_points(c);
    // Swapping the coordinates of the same samples makes the two curves exact mirrors. The x
    // values are now linear light, so they are no longer evenly spaced.
    for (auto& p : points) std::swap(p.x, p.y);
    return points;
}

std::vector<float> forward_lut_values(camera c) {
    return lattice(forward_lut_size, [c](const rgb& cv) { return to_intermediate(c, cv); });
}

std::vector<float> reverse_lut_values(camera c) {
    return lattice(reverse_lut_size, [c](const rgb& intermediate) { return from_intermediate(c, intermediate); });
}

namespace {

// Does the work for both public overloads, which differ only in the two LUT sizes they pass. The
// curves keep their fixed number of points whatever the LUT size.
bytes pack_file(camera c, std::uint32_t forward_size, std::uint32_t reverse_size) {
    const camera_description& d = describe(c);
    const matrix3 npm = rgb_to_xyz(d.gamut);
    const matrix3 mid = intermediate_rgb_to_xyz();
    camera_pack_writer w(pack_version);
    // The inverses are taken from the matrix3 values before to_matrix4 narrows them, so rounding
    // to float comes last. end() closes the chain before file() is asked for the bytes.
    w.manufacturer(d.manufacturer)
        .model(d.model)
        .profile(d.profile_name)
        .byte_field(chunk_type::gamma, static_cast<std::int8_t>(d.gamma))
        .byte_field(chunk_type::gamut, static_cast<std::int8_t>(d.gamut))
        .byte_field(chunk_type::data_range, static_cast<std::int8_t>(d.data_range))
        .matrix(chunk_type::rgb_to_xyz_matrix, to_matrix4(npm))
        .matrix(chunk_type::xyz_to_rgb_matrix, to_matrix4(inverse(npm)))
        .byte_field(chunk_type::target_gamma, static_cast<std::int8_t>(intermediate_gamma))
        .byte_field(chunk_type::target_gamut, static_cast<std::int8_t>(intermediate_gamut))
        .matrix(chunk_type::target_rgb_to_xyz_matrix, to_matrix4(mid))
        .matrix(chunk_type::target_xyz_to_rgb_matrix, to_matrix4(inverse(mid)))
        .clipping(0.0f, 1.0f)
        .curve(chunk_type::cv_to_lin, cv_to_lin_points(c))
        .curve(chunk_type::lin_to_cv, lin_to_cv_points(c))
        .lut(chunk_type::forward_lut, 4, forward_size,
             lattice(forward_size, [c](const rgb& camera_rgb) { return to_intermediate(c, camera_rgb); }))
        .lut(chunk_type::reverse_lut, 4, reverse_size,
             lattice(reverse_size, [c](const rgb& intermediate) { return from_intermediate(c, intermediate); }))
        // The cameras record Rec.709 in their codecs, legal range except RED.
        .byte_field(chunk_type::codec_colorspace, 12)
        .byte_field(chunk_type::codec_data_range, static_cast<std::int8_t>(d.data_range))
        .byte_field(chunk_type::codec_transfer_function, 17)
        .end();
    return w.file();
}

}  // namespace

bytes pack_file(camera c) { return pack_file(c, forward_lut_size, reverse_lut_size); }

bytes pack_file(camera c, std::uint32_t lut_size) { return pack_file(c, lut_size, lut_size); }

bytes view_lut_file(camera c) {
    // The namespace must be spelled out: the plain name would find this one-argument function and
    // hide the outer one. The seed differs by camera, so each file gets its own byte table.
    return testdata::view_lut_file(
        [c](float r, float g, float b) {
            const rgb out = view(c, rgb{r, g, b});
            return rgb_f{static_cast<float>(out.r), static_cast<float>(out.g), static_cast<float>(out.b)};
        },
        seed_for(c));
}

std::string camera_list() {
    std::vector<list_manufacturer> makers;
    for (const auto& d : cameras()) {
        // Only the last maker is compared, so entries of one maker must be adjacent in cameras(),
        // and likewise those of one model. Entries A/X, A/Y, B/X give two makers, A with two
        // models and B with its own X. If A came again after B, it would be listed twice.
        if (makers.empty() || makers.back().name != d.manufacturer) makers.push_back({d.manufacturer, {}});
        // This reference into makers is taken after the possible push_back above, which may move
        // the elements.
        auto& models = makers.back().models;
        if (models.empty() || models.back().name != d.model) models.push_back({d.model, {}});
        models.back().profiles.push_back(
            {std::to_string(d.profile_id), d.pack, d.profile_name, d.range_text, d.delog});
    }
    return camera_list_xml(makers);
}

// write_file creates the folder of each pack and throws when a write fails, so an error ends the
// run with the earlier files left in place.
void write_demo_set(const std::string& profiles_folder, const std::string& resources_folder) {
    for (const auto& d : cameras())
        write_file(profiles_folder + "/" + VelmoraCore::make_pack_path(d.pack), pack_file(d.id));
    write_file(resources_folder + "/" + camera_list_file_name(camera_list_version), camera_list());
    write_demo_resources(resources_folder);
}

void write_demo_resources(const std::string& resources_folder) {
    // The file is named by delog, not by pack: if two cameras shared a delog, the later one's LUT
    // would replace the earlier one's.
    for (const auto& d : cameras())
        write_file(VelmoraCore::make_view_lut_path(resources_folder, d.delog), view_lut_file(d.id));
    write_file(resources_folder + "/color_picker.bin", image_file(eyedropper_icon()));
    write_file(resources_folder + "/cpc.bin", image_file(picker_cursor()));
    // These two images are gzipped and scrambled, unlike the two before them, and have to be read
    // as packed images. Their seeds differ so that their byte tables do too.
    write_file(resources_folder + "/wm2.bin", packed_image_file(profile_overlay(), 41));
    write_file(resources_folder + "/cml.bin", packed_image_file(header_logo(), 42));
}

}  // namespace testdata::demo
