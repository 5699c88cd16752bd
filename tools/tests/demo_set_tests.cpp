/*
 * Reads the demo camera set back with the pipeline's own loaders and compares it with the
 * reference functions and camera descriptions from the demo headers. Four tests take the packs,
 * the view LUTs, the interface images and the XML camera list in turn. They share only the
 * constant paths built from the demo root, so they can run in any order. The large tables are
 * checked at chosen points, not in full. ASSERT guards the view LUT's size and the camera lookup,
 * because the lines after them read through those values.
 */
#include <cmath>
#include <cstring>
#include <filesystem>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include "pipeline/bitmap.h"
#include "pipeline/camerapack/loader.h"
#include "pipeline/profile.h"
#include "pipeline/resource_file.h"
#include "tools/demo_set.h"

namespace {

using namespace testdata::demo;

// The two paths below are built from this one. Namespace-scope objects in one source file are
// initialised in the order they are written, so this definition has to stay first.
const std::string product = std::string(VELMORA_DEMO_ROOT) + "/Library/Application Support/Velmora";
const std::string profiles = product + "/VLProfiles";
const std::string resources = product + "/Resources";

TEST(DemoSet, EveryPackLoadsWithItsCameraValues) {
    const camerapack::loader loader;
    for (const auto& d : cameras()) {
        const camerapack::pack p = loader.load(profiles + "/" + VelmoraCore::make_pack_path(d.pack));
        EXPECT_EQ(p.model(), d.model);
        EXPECT_EQ(p.gamma(), d.gamma);
        EXPECT_EQ(p.gamut(), d.gamut);
        EXPECT_EQ(p.data_range(), d.data_range);
        EXPECT_EQ(p.version(), pack_version);
        EXPECT_EQ(p.target_gamma(), intermediate_gamma);
        EXPECT_EQ(p.target_gamut(), intermediate_gamut);
        EXPECT_EQ(p.codec_colorspace(), 12);
        EXPECT_EQ(p.codec_transfer_function(), 17);
        EXPECT_EQ(p.forward_lut().channels, 4);
        EXPECT_EQ(p.forward_lut().size, forward_lut_size);
        EXPECT_EQ(p.reverse_lut().size, reverse_lut_size);
        // The size counts floats, not bytes or lattice points: four channels for each of size
        // cubed points.
        EXPECT_EQ(p.reverse_lut().data.size(), 4u * reverse_lut_size * reverse_lut_size * reverse_lut_size);
        // The matrices are the gamut's, and inverse to each other.
        const matrix3 npm = rgb_to_xyz(d.gamut);
        // The reference is a flat array in row order, so row 1, column 2 is npm[5].
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(p.rgb_to_xyz_matrix()(r, c), npm[3 * r + c], 1e-7);
        // Comparing all 16 elements with the identity also covers the fourth row and column, which
        // the 3 by 3 comparison above leaves out. Inside this loop body the name hides the path
        // constant.
        const math::matrix4<float> product = p.xyz_to_rgb_matrix() * p.rgb_to_xyz_matrix();
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) EXPECT_NEAR(product(r, c), r == c ? 1.0f : 0.0f, 1e-5f);
        // The curves read back at raw code values, mid grey included.
        const double grey = encode(d.id, 0.18);
        EXPECT_NEAR(p.cv_to_lin()(static_cast<float>(grey)).y, 0.18, 2e-4);
        EXPECT_NEAR(p.lin_to_cv()(0.18f).y, grey, 1e-5);
        EXPECT_EQ(p.cv_to_lin().control_points().size(), curve_points);
        // The curve starts at the camera's own lowest code value, so a table built from 0 would
        // fail for a camera whose lowest value is higher.
        EXPECT_FLOAT_EQ(p.cv_to_lin().boundaries().x, static_cast<float>(lowest_code_value(d.id)));
        EXPECT_EQ(p.cv_to_lin().boundaries().y, 1.0f);
        // The forward LUT's lattice point (r, g, b) is the reference's value there.
        const std::uint32_t n = forward_lut_size;
        // Red runs fastest, then green, then blue. Three different coordinates make swapped axes
        // show up, and n has to be above 30 for the point to exist. With a side of 33 this would
        // be 5 + 33 * (17 + 33 * 30) = 33236.
        const std::size_t i = 5 + n * (17 + n * 30);
        const rgb ref = to_intermediate(d.id, {5.0 / (n - 1), 17.0 / (n - 1), 30.0 / (n - 1)});
        EXPECT_NEAR(p.forward_lut().data[4 * i + 0], ref.r, 1e-6);
        EXPECT_NEAR(p.forward_lut().data[4 * i + 1], ref.g, 1e-6);
        EXPECT_NEAR(p.forward_lut().data[4 * i + 2], ref.b, 1e-6);
        EXPECT_EQ(p.forward_lut().data[4 * i + 3], 1.0f);
    }
}

TEST(DemoSet, ViewLutsHoldTheViewTransform) {
    for (const auto& d : cameras()) {
        const auto data = VelmoraCore::unscrumble_data(
            VelmoraCore::load_file(VelmoraCore::make_view_lut_path(resources, d.delog)));
        // 64 * 64 * 64 points of three 4-byte floats make 3145728 bytes. The copies below rely on
        // this size to stay inside the buffer.
        ASSERT_EQ(data.size(), 3145728u) << d.delog;
        // The first two points are the ends of the grey diagonal. The last one has unequal
        // coordinates, so it fails if the axes are swapped, which the greys cannot show.
        for (auto [r, g, b] : {std::array{0, 0, 0}, std::array{63, 63, 63}, std::array{40, 30, 20}}) {
            float v[3];
            // The data is a byte buffer, so the floats are copied out instead of being read
            // through a cast pointer. Point (40, 30, 20) is entry 40 + 1920 + 81920 = 83880, and
            // (63, 63, 63) is entry 262143, the last 12 bytes.
            std::memcpy(v, data.data() + 12 * (r + 64 * g + 4096 * b), 12);
            const rgb ref = view(d.id, {float(r) / 63, float(g) / 63, float(b) / 63});
            EXPECT_NEAR(v[0], ref.r, 1e-6);
            EXPECT_NEAR(v[1], ref.g, 1e-6);
            EXPECT_NEAR(v[2], ref.b, 1e-6);
        }
    }
}

TEST(DemoSet, InterfaceImagesLoadAsTheApplicationReadsThem) {
    const VelmoraCore::Bitmap icon(resources + "/color_picker.bin", false, false, VelmoraCore::BitmapPixelOrder::rgb);
    const VelmoraCore::Bitmap cursor(resources + "/cpc.bin", false, false);
    const VelmoraCore::Bitmap overlay(resources + "/wm2.bin", true, true);
    const VelmoraCore::Bitmap logo(resources + "/cml.bin", true, true);
    const VelmoraCore::Bitmap logo_bgra(resources + "/cml.bin", true, true, VelmoraCore::BitmapPixelOrder::bgr);
    for (const auto* b : {&icon, &cursor, &overlay, &logo, &logo_bgra}) {
        EXPECT_EQ(b->channels(), 4u);
        // Widening the width first keeps the whole product in size_t.
        EXPECT_EQ(b->pixels().size(), std::size_t{b->width()} * b->height() * 4);
    }
    EXPECT_EQ(overlay.width(), 1000u);
    EXPECT_EQ(overlay.height(), 500u);
    // The cursor's hot spot is its bottom-left pixel, which is drawn.
    EXPECT_GT(cursor.pixels()[std::size_t{cursor.width()} * (cursor.height() - 1) * 4 + 3], 0);
    // The overlay has opaque text and fully transparent margins.
    std::size_t opaque = 0, clear = 0;
    // Index 3 with a step of 4 visits only the alpha bytes, and each comparison adds 0 or 1.
    // Partly transparent edge pixels count in neither total. Of the 500000 pixels, more than a
    // fifth must be fully clear.
    for (std::size_t i = 3; i < overlay.pixels().size(); i += 4) {
        opaque += overlay.pixels()[i] == 255;
        clear += overlay.pixels()[i] == 0;
    }
    EXPECT_GT(opaque, 1000u);
    EXPECT_GT(clear, 100000u);
    // The BGR copy of the header swaps red and blue and keeps alpha.
    for (std::size_t i = 0; i < logo.pixels().size(); i += 4) {
        // ASSERT ends the test at the first differing pixel instead of reporting every one.
        ASSERT_EQ(logo.pixels()[i], logo_bgra.pixels()[i + 2]);
        ASSERT_EQ(logo.pixels()[i + 3], logo_bgra.pixels()[i + 3]);
    }
}

TEST(DemoSet, CameraListNamesEveryInstalledProfile) {
    boost::property_tree::ptree tree;
    boost::property_tree::read_xml(resources + "/vlCameraList_v1.xml", tree);
    std::size_t count = 0;
    // The three loops take every child without looking at its tag, so the list elements may hold
    // nothing but their entries: an attribute or comment node here would have no models child, and
    // get_child would throw.
    for (const auto& maker : tree.get_child("manufacturers")) {
        for (const auto& model : maker.second.get_child("models")) {
            for (const auto& profile : model.second.get_child("profiles")) {
                const auto& a = profile.second.get_child("<xmlattr>");
                const auto c = camera_for_profile(static_cast<std::uint32_t>(std::stoul(a.get<std::string>("id"))));
                // The optional is dereferenced just below, so an unknown id has to end the test
                // here.
                ASSERT_TRUE(c.has_value());
                const camera_description& d = describe(*c);
                EXPECT_EQ(maker.second.get<std::string>("<xmlattr>.name"), d.manufacturer);
                EXPECT_EQ(VelmoraCore::parse_data_range(a.get<std::string>("range")), d.data_range);
                EXPECT_TRUE(std::filesystem::is_regular_file(
                    profiles + "/" + VelmoraCore::make_pack_path(a.get<std::string>("pack"))));
                EXPECT_TRUE(std::filesystem::is_regular_file(
                    VelmoraCore::make_view_lut_path(resources, a.get<std::string>("delog"))));
                ++count;
            }
        }
    }
    // The checks in the loop only see rows that are present; the total is what reveals a missing
    // one.
    EXPECT_EQ(count, cameras().size());
}

}  // namespace
