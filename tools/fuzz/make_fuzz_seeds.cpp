// Writes small seed inputs for the fuzz targets: camera packs with every chunk
// type, and plain, scrambled and packed interface images.
#include <cstdio>
#include <exception>
#include <string>

#include "math/matrix4.h"
#include "tools/camera_pack_writer.h"
#include "tools/resource_writer.h"

// Takes two output folders and returns 2 on a wrong argument count. A failure while building or
// writing a seed arrives as an exception and gives 1; seeds written before it remain.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <camera-pack seed folder> <resource seed folder>\n", argv[0]);
        return 2;
    }
    try {
        using camerapack::chunk_type;
        const std::string packs = argv[1], resources = argv[2];
        const math::matrix4<float> m{0.41f, 0.36f, 0.18f, 0, 0.21f, 0.72f, 0.07f, 0, 0.02f, 0.12f, 0.95f, 0, 0, 0, 0, 1};
        testdata::camera_pack_writer w(0x88001);
        // Each LUT has 2 points per axis and 4 floats a point, hence 4 * 2 * 2 * 2 = 32 values.
        // The two curves hold the same three points with the coordinates swapped. raw_chunk adds
        // three bytes under a chunk number given directly, just before the end.
        w.manufacturer("Acme").model("Cam").profile("Log").byte_field(chunk_type::gamma, 0)
            .byte_field(chunk_type::gamut, 3).byte_field(chunk_type::data_range, 0)
            .matrix(chunk_type::rgb_to_xyz_matrix, m).matrix(chunk_type::xyz_to_rgb_matrix, m.inverse())
            .byte_field(chunk_type::target_gamma, 18).byte_field(chunk_type::target_gamut, 14)
            .matrix(chunk_type::target_rgb_to_xyz_matrix, m).matrix(chunk_type::target_xyz_to_rgb_matrix, m)
            .clipping(0.0f, 1.0f)
            .curve(chunk_type::cv_to_lin, {{0.0f, -0.01f}, {0.5f, 0.18f}, {1.0f, 10.0f}})
            .curve(chunk_type::lin_to_cv, {{-0.01f, 0.0f}, {0.18f, 0.5f}, {10.0f, 1.0f}})
            .lut(chunk_type::forward_lut, 4, 2, std::vector<float>(32, 0.5f))
            .lut(chunk_type::reverse_lut, 4, 2, std::vector<float>(32, 0.25f))
            .byte_field(chunk_type::codec_colorspace, 12).byte_field(chunk_type::codec_data_range, 0)
            .byte_field(chunk_type::codec_transfer_function, 17).raw_chunk(9, {1, 2, 3}).end();
        testdata::write_file(packs + "/every_chunk.pack", w.file());
        // This pack has another version number and a single field, and file() is called without
        // end(), so the reader meets data that stops with no closing chunk.
        testdata::write_file(packs + "/no_end.pack", testdata::camera_pack_writer(0x80000).model("M").file());

        // Format 3 has four channels, so 4 by 3 pixels need 4 * 3 * 4 = 48 bytes.
        testdata::image img{3, 4, 3, std::vector<unsigned char>(48, 0x7F)};
        testdata::write_file(resources + "/plain.bin", testdata::image_file(img));
        testdata::write_file(resources + "/packed.bin", testdata::packed_image_file(img));
        // Format 0 has three channels: 2 * 2 * 3 = 12 bytes. Any other count would make image_file
        // throw.
        testdata::image rgb{0, 2, 2, std::vector<unsigned char>(12, 0x40)};
        testdata::write_file(resources + "/rgb.bin", testdata::image_file(rgb));
        // The payload is scrambled but not gzipped, so unscrambling works and gives back four
        // bytes that are no gzip member.
        testdata::write_file(resources + "/scrambled.bin", testdata::scramble({1, 2, 3, 4}));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_fuzz_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
