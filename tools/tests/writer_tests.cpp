/*
 * Passes the output of the demo set's writers to the readers that take such files, so that each
 * format is checked as a round trip. Inputs come from short formulas or literals, go through a
 * writer in memory or by way of a scratch directory, and are compared after reading. The view LUT
 * test also depends on the unscrambling that the first test checks, so a fault there can fail
 * both. The tests share no state.
 */
#include <cstring>
#include <sstream>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include "pipeline/bitmap.h"
#include "pipeline/resource_file.h"
#include "pipeline/tests/scratch_dir.h"
#include "tools/camera_list_writer.h"
#include "tools/resource_writer.h"

namespace {

using testdata::bytes;

TEST(ResourceWriter, ScrambledPayloadComesBackThroughTheReader) {
    bytes payload(5000);
    // 31 is odd, so the pattern goes through all 256 byte values before it repeats.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<unsigned char>(i * 31 + 7);
    for (std::uint32_t seed : {1u, 2u, 99u}) {
        const bytes stored = testdata::scramble(payload, seed);
        EXPECT_EQ(stored.size(), payload.size() + VelmoraCore::scramble_trailer_size);
        // A round trip alone would also pass if both sides left the bytes alone; this shows that
        // the stored form really differs.
        EXPECT_NE(bytes(stored.begin(), stored.begin() + 100), bytes(payload.begin(), payload.begin() + 100));
        EXPECT_EQ(VelmoraCore::unscrumble_data(stored), payload);
    }
    // An empty payload must come back empty, not as an error or as trailer bytes.
    EXPECT_TRUE(VelmoraCore::unscrumble_data(testdata::scramble({})).empty());
}

TEST(ResourceWriter, GzipIsReadByTheCryptoppDecompressor) {
    bytes data(100000);
    // The squares give an uneven pattern with runs at the start: entries 0 to 5 are 0 and entry 6
    // is 36 >> 5 = 1.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>((i * i) >> 5);
    EXPECT_EQ(VelmoraCore::unzip(testdata::gzip(data)), data);
}

TEST(ResourceWriter, ImagesLoadPlainAndPacked) {
    scratch_dir dir;
    testdata::image img{5, 3, 2, {}};
    // 3 by 2 pixels of four bytes need 24 values. The largest is 230, so none wraps and all
    // differ, and a moved or swapped byte is noticed.
    for (int i = 0; i < 24; ++i) img.pixels.push_back(static_cast<unsigned char>(10 * i));
    const std::string plain = dir.write("plain.bin", testdata::image_file(img));
    const std::string packed = dir.write("packed.bin", testdata::packed_image_file(img, 5));
    const VelmoraCore::Bitmap a(plain, false, false);
    const VelmoraCore::Bitmap b(packed, true, true);
    EXPECT_EQ(a.pixels(), img.pixels);
    EXPECT_EQ(b.pixels(), img.pixels);
    EXPECT_EQ(b.pixel_format(), 3);
    EXPECT_EQ(b.width(), 3u);
    // 2 by 2 pixels need 16 bytes, so 15 is one short and the writer must refuse the image.
    EXPECT_THROW(testdata::image_file({3, 2, 2, bytes(15)}), std::invalid_argument);
}

TEST(ResourceWriter, ViewLutHoldsTripletsRedFastest) {
    // Each channel has its own factor, so a value shows which channel it came from as well as its
    // position.
    const bytes file = testdata::view_lut_file([](float r, float g, float b) { return testdata::rgb_f{r, g * 2, b * 3}; });
    const bytes data = VelmoraCore::unscrumble_data(file);
    ASSERT_EQ(data.size(), 3145728u);
    // Takes an entry number, not a byte offset; each entry is 12 bytes long.
    auto triplet = [&](std::size_t i) {
        float v[3];
        std::memcpy(v, data.data() + 12 * i, 12);
        return std::vector<float>{v[0], v[1], v[2]};
    };
    EXPECT_EQ(triplet(0), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(triplet(1), (std::vector<float>{1.0f / 63, 0, 0}));
    // One step in green is 64 entries and one step in blue is 64 * 64 = 4096. The expected values
    // repeat the writer's float arithmetic, so exact comparison is possible.
    EXPECT_EQ(triplet(64), (std::vector<float>{0, 2 * (1.0f / 63), 0}));
    EXPECT_EQ(triplet(4096), (std::vector<float>{0, 0, 3 * (1.0f / 63)}));
    EXPECT_EQ(triplet(262143), (std::vector<float>{1, 2, 3}));
}

TEST(CameraListWriter, BoostReadsEveryLevelAndEscapedAttributes) {
    // The sample has characters that XML must escape, an id with spaces around it and an empty
    // range. Two makers and two profiles under one model exercise the nesting.
    const std::string xml = testdata::camera_list_xml(
        {{"Sony", {{"FX6", {{"10", "SonyFX6", "S-Log3 & \"Cine\"", "Limited", "SLog3"}}}}},
         {"RED", {{"KOMODO", {{" 42 ", "Red<1>", "Log3G10", "Full", "RWG"}, {"43", "b", "c", "", "d"}}}}}});
    std::istringstream in(xml);
    boost::property_tree::ptree tree;
    boost::property_tree::read_xml(in, tree);
    std::vector<std::vector<std::string>> rows;
    for (const auto& maker : tree.get_child("manufacturers")) {
        // The parser lists attributes and comments as children beside the elements, so each level
        // skips every tag but its own.
        if (maker.first != "manufacturer") continue;
        for (const auto& model : maker.second.get_child("models")) {
            if (model.first != "model") continue;
            for (const auto& profile : model.second.get_child("profiles")) {
                if (profile.first != "profile") continue;
                const auto& a = profile.second.get_child("<xmlattr>");
                rows.push_back({maker.second.get<std::string>("<xmlattr>.name"),
                                model.second.get<std::string>("<xmlattr>.name"), a.get<std::string>("id"),
                                a.get<std::string>("pack"), a.get<std::string>("name"), a.get<std::string>("range"),
                                a.get<std::string>("delog")});
            }
        }
    }
    const std::vector<std::vector<std::string>> expected{
        {"Sony", "FX6", "10", "SonyFX6", "S-Log3 & \"Cine\"", "Limited", "SLog3"},
        {"RED", "KOMODO", " 42 ", "Red<1>", "Log3G10", "Full", "RWG"},
        {"RED", "KOMODO", "43", "b", "c", "", "d"}};
    // Comparing whole rows also checks their order and that the spaces in the id survive, since
    // the values are read as strings.
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(testdata::camera_list_file_name(12), "vlCameraList_v12.xml");
}

}  // namespace
