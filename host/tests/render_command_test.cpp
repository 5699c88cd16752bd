// velmora-host render and chart: settings files, profile names, image files,
// host frames, and the program run on the generated demo chart.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <iterator>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <tiffio.h>
#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfMultiPartOutputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfOutputPart.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenEXR/ImfTiledOutputFile.h>
#include <OpenEXR/ImfTiledOutputPart.h>
#include <zlib.h>

#include "host/frames.h"
#include "host/render_chart.h"
#include "host/render_command.h"
#include "host/tests/render_rig.h"
#include "plugin/parameters.h"
#include "platform/tests/environment_file.h"

namespace {

using namespace velmora::host;
namespace fs = std::filesystem;
using velmora_test::deflated;
using velmora_test::launched;
using velmora_test::Scratch;

double value_of(const RenderSettings& s, std::int32_t index) {
    double v = -999;
    for (const auto& [i, x] : s.values)
        if (i == index) v = x;
    return v;
}

TEST(RenderSettingsFile, ReadsCamerasGradeCurvesAndOptions) {
    Scratch scratch;
    const RenderSettings s = read_render_settings(scratch.file("s.ini",
                                                                "source = Sony FX6 S-Log3 / S-Gamut3.Cine\n"
                                                                "target = 20\n"
                                                                "[grade]\n"
                                                                "exposure = -1.5\n"
                                                                "midtones_hue = 270\n"
                                                                "luma_curve = 1,1 0,0.05 0.5,0.6\n"
                                                                "hsl_luminance = 0.4,-0.1\n"
                                                                "[options]\n"
                                                                "sensor_match = off\n"
                                                                "color_space_transform = on\n"
                                                                "working_color_space = 2\n"));
    EXPECT_EQ(s.source, "Sony FX6 S-Log3 / S-Gamut3.Cine");
    EXPECT_EQ(s.target, "20");
    EXPECT_EQ(value_of(s, EXPOSURE), -1.5);
    EXPECT_EQ(value_of(s, MIDTONES_HUE), 270);
    EXPECT_EQ(value_of(s, SENSOR_MATCH), 0);
    EXPECT_EQ(value_of(s, COLOR_SPACE_TRANSFORM), 1);
    EXPECT_EQ(value_of(s, WORKING_COLOR_SPACE_OLD), 2);
    // Curve points go into the slots in ascending x; the rest are unused.
    EXPECT_EQ(value_of(s, rgb_curve_x(0, 0)), 0);
    EXPECT_EQ(value_of(s, rgb_curve_y(0, 0)), 0.05);
    EXPECT_EQ(value_of(s, rgb_curve_x(0, 1)), 0.5);
    EXPECT_EQ(value_of(s, rgb_curve_x(0, 2)), 1);
    EXPECT_EQ(value_of(s, rgb_curve_x(0, 3)), -1);
    EXPECT_EQ(value_of(s, hsl_curve_x(2, 0)), 0.4);
    EXPECT_EQ(value_of(s, hsl_curve_y(2, 0)), -0.1);
    EXPECT_EQ(value_of(s, hsl_curve_x(2, 1)), -3);
}

TEST(RenderSettingsFile, RejectsWhatItDoesNotKnow) {
    Scratch scratch;
    const struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"sorce = 10\n", "unknown key sorce"},
        {"[look]\nexposure = 1\n", "unknown section [look]"},
        {"[grade]\nexposure = bright\n", "exposure is not a number"},
        {"[grade]\nexposure = nan\n", "exposure is not a number"},
        {"[grade]\nsharpness = 1\n", "unknown grade value sharpness"},
        {"[options]\nexposure = 1\n", "unknown option exposure"},
        {"[grade]\nluma_curve = 0 1\n", "luma_curve point is not x,y"},
        {"[grade]\nhsl_hue = 0,0 0.1,0 0.2,0 0.3,0 0.4,0 0.5,0 0.6,0 0.7,0 0.8,0 0.9,0 0.91,0 0.92,0 0.93,0 0.94,0 "
         "0.95,0 0.96,0\n",
         "hsl_hue holds more than 15 points"},
    };
    for (const auto& c : cases) {
        try {
            read_render_settings(scratch.file("bad.ini", c.text));
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(read_render_settings(scratch.file("missing.ini")), std::runtime_error);
}

// A settings file over its bound is refused by its size before it is read:
// at the bound it is read, one byte past it and a sparse 1 GiB file are not.
TEST(RenderSettingsFile, AFileOverItsBoundIsRefusedBeforeItIsRead) {
    Scratch scratch;
    const std::string head = "source = 10\n;";
    const auto of_size = [&](const char* name, std::size_t size) {
        return scratch.file(name, head + std::string(size - head.size() - 1, 'c') + "\n");
    };
    EXPECT_EQ(read_render_settings(of_size("at.ini", max_render_settings_bytes)).source, "10");
    const std::string says = "more than the 1 MiB (1048576 bytes) a settings file may hold";
    const std::string past = of_size("past.ini", max_render_settings_bytes + 1);
    try {
        read_render_settings(past);
        FAIL() << "accepted one byte past the bound";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Settings " + past + ": 1048577 bytes, " + says);
    }
    const std::string sparse = scratch.file("sparse.ini", head);
    fs::resize_file(sparse, std::uintmax_t{1} << 30);
    try {
        read_render_settings(sparse);
        ADD_FAILURE() << "accepted 1 GiB";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Settings " + sparse + ": 1073741824 bytes, " + says);
    }
}

// A file whose size reads 0 but holds more than a settings file may: the
// environment of a child started with 1.5 MB of it, as /proc shows it. The
// bound holds while the file is read, not only by its size.
TEST(RenderSettingsFile, AFileWhoseSizeReadsZeroIsRefusedWhileItIsRead) {
    const velmora_test::environment_file environment(12, 125000);
    ASSERT_TRUE(environment.shown()) << "the child never ran sleep with its environment";
    const std::string& path = environment.path();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0) << "the size reads 0";
    std::string said;
    try {
        read_render_settings(path);
    } catch (const std::runtime_error& e) {
        said = e.what();
    }
    EXPECT_NE(said.find("Settings " + path + ": "), std::string::npos) << said;
    EXPECT_NE(said.find("bytes, more than the 1 MiB (1048576 bytes) a settings file may hold"), std::string::npos) << said;
}

TEST(RenderProfileNames, ResolveByIdNameOrModel) {
    std::vector<VelmoraCore::Profile> list(3);
    list[0].id = 10, list[0].manufacturer = "Sony", list[0].model = "FX6", list[0].name = "S-Log3";
    list[1].id = 11, list[1].manufacturer = "Sony", list[1].model = "FX3", list[1].name = "S-Log3";
    list[2].id = 20, list[2].manufacturer = "ARRI", list[2].model = "ALEXA Mini", list[2].name = "LogC3";
    EXPECT_EQ(resolve_profile("20", list), 20u);
    EXPECT_EQ(resolve_profile("", list), 0u);
    EXPECT_EQ(resolve_profile("none", list), 0u);
    EXPECT_EQ(resolve_profile("1", list), 1u);
    EXPECT_EQ(resolve_profile("logc3", list), 20u);
    EXPECT_EQ(resolve_profile("fx3 s-log3", list), 11u);
    EXPECT_EQ(resolve_profile(" Sony FX6 S-Log3 ", list), 10u);
    EXPECT_THROW(resolve_profile("S-Log3", list), std::runtime_error);  // two profiles
    EXPECT_THROW(resolve_profile("Venice", list), std::runtime_error);
    EXPECT_THROW(resolve_profile("99", list), std::runtime_error);
}

TEST(RenderImageFiles, RoundTripAtEachDepth) {
    Scratch scratch;
    Image image(5, 3);
    for (std::size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = static_cast<float>(i % 7) / 6.0f + 0.01f;
    for (const char* name : {"a.png", "a.tif"}) {
        write_image(scratch.file(name), image, false);
        bool deep = true;
        const Image back = read_image(scratch.file(name), &deep);
        EXPECT_FALSE(deep);
        for (std::size_t i = 0; i < image.rgba.size(); ++i)
            EXPECT_NEAR(back.rgba[i], std::min(image.rgba[i], 1.0f), 0.5 / 255 + 1e-6) << name;
    }
    image.rgba[0] = 3.5f;  // float files keep values above 1
    for (const char* name : {"f.tif", "f.exr"}) {
        write_image(scratch.file(name), image, true);
        bool deep = false;
        const Image back = read_image(scratch.file(name), &deep);
        EXPECT_TRUE(deep);
        EXPECT_EQ(back.rgba, image.rgba) << name;
    }
    // 16-bit and grey files read scaled to 0..1 with alpha 1.
    cv::Mat grey(2, 2, CV_16UC1, cv::Scalar(65535));
    grey.at<std::uint16_t>(0, 1) = 0;
    cv::imwrite(scratch.file("g.png"), grey);
    bool deep = false;
    const Image g = read_image(scratch.file("g.png"), &deep);
    EXPECT_TRUE(deep);
    EXPECT_FLOAT_EQ(g.pixel(0, 0)[1], 1.0f);
    EXPECT_FLOAT_EQ(g.pixel(1, 0)[2], 0.0f);
    EXPECT_FLOAT_EQ(g.pixel(1, 0)[3], 1.0f);
    // Float frames written as PNG keep 16 bits a channel.
    Image fine(2, 1);
    fine.rgba = {0.3f, 0.50001f, 0.7f, 1, 0.1f, 0.2f, 0.9f, 1};
    write_image(scratch.file("fine.png"), fine, true);
    const Image back = read_image(scratch.file("fine.png"));
    for (std::size_t i = 0; i < fine.rgba.size(); ++i) EXPECT_NEAR(back.rgba[i], fine.rgba[i], 0.5 / 65535 + 1e-7);
    EXPECT_THROW(read_image(scratch.file("none.png")), std::runtime_error);
}

// The header sizes agree with what OpenCV decodes (an independent reader).
TEST(RenderImageFiles, HeaderSizesMatchTheDecodedImages) {
    Scratch scratch;
    const struct {
        const char* name;
        int type;
    } cases[] = {{"a.png", CV_8UC3}, {"b.png", CV_16UC1}, {"c.tif", CV_8UC4}, {"d.tif", CV_16UC3},
                 {"e.tif", CV_32FC3}, {"f.exr", CV_32FC3}};
    ::setenv("OPENCV_IO_ENABLE_OPENEXR", "1", 0);
    for (const auto& c : cases) {
        cv::imwrite(scratch.file(c.name), cv::Mat(37, 53, c.type, cv::Scalar::all(0)));
        const cv::Mat decoded = cv::imread(scratch.file(c.name), cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(decoded.empty()) << c.name;
        EXPECT_EQ(image_header_size(scratch.file(c.name)),
                  (std::pair<std::uint64_t, std::uint64_t>(decoded.cols, decoded.rows)))
            << c.name;
    }
    EXPECT_THROW(image_header_size(scratch.file("text.png", "not an image")), std::runtime_error);
    EXPECT_THROW(image_header_size(scratch.dir.string()), std::runtime_error);
}

// A small file can name a huge image: it is refused from its header, with
// the limit named, before anything is decoded.
TEST(RenderImageFiles, ImagesOverTheLimitAreRefusedBeforeDecoding) {
    Scratch scratch;
    cv::imwrite(scratch.file("big.png"), cv::Mat(8000, 8000, CV_8UC1, cv::Scalar(0)));
    EXPECT_LT(fs::file_size(scratch.file("big.png")), 1u << 20) << "a small file";
    // A header alone, naming 30000 x 30000: it would fail only on allocation.
    const unsigned char huge[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                  0, 0, 0x75, 0x30, 0, 0, 0x75, 0x30, 8, 2, 0, 0, 0, 0, 0, 0, 0};
    std::ofstream(scratch.file("huge.png"), std::ios::binary).write(reinterpret_cast<const char*>(huge), sizeof huge);
    const struct {
        const char* name;
        const char* size;
    } cases[] = {{"big.png", "8000x8000"}, {"huge.png", "30000x30000"}};
    for (const auto& c : cases) {
        try {
            read_image(scratch.file(c.name));
            ADD_FAILURE() << c.name << " was read";
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(std::string(" is ") + c.size + " pixels"), std::string::npos) << text;
            EXPECT_NE(text.find("35389440 pixels (8192x4320)"), std::string::npos) << text;
        }
    }
    cv::imwrite(scratch.file("wide.png"), cv::Mat(1, 20000, CV_8UC1, cv::Scalar(0)));
    EXPECT_THROW(read_image(scratch.file("wide.png")), std::runtime_error) << "more than 16384 a side";
    cv::imwrite(scratch.file("edge.png"), cv::Mat(1, 16384, CV_8UC1, cv::Scalar(0)));
    EXPECT_EQ(read_image(scratch.file("edge.png")).width, 16384) << "the longest side itself is taken";
}

// Small files whose headers name their size twice: a first directory or
// header that says one size where the image library would read another.
std::string le_or_be(std::uint64_t v, int bytes, bool big_endian) {
    std::string out(static_cast<std::size_t>(bytes), '\0');
    for (int i = 0; i < bytes; ++i) out[big_endian ? bytes - 1 - i : i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
}

// A TIFF (BigTIFF with `big_tiff`) whose first directory holds one SHORT of
// each (tag, value) and a strip of one byte.
std::string tiff_with(const std::vector<std::pair<int, int>>& tags, bool big_endian, bool big_tiff) {
    std::string t = big_endian ? "MM" : "II";
    t += big_tiff ? le_or_be(43, 2, big_endian) + le_or_be(8, 2, big_endian) + le_or_be(0, 2, big_endian) +
                        le_or_be(16, 8, big_endian)
                  : le_or_be(42, 2, big_endian) + le_or_be(8, 4, big_endian);
    t += le_or_be(tags.size(), big_tiff ? 8 : 2, big_endian);
    for (const auto& [tag, value] : tags) {
        t += le_or_be(static_cast<std::uint64_t>(tag), 2, big_endian) + le_or_be(3, 2, big_endian) +
             le_or_be(1, big_tiff ? 8 : 4, big_endian);
        std::string field = le_or_be(static_cast<std::uint64_t>(value), 2, big_endian);
        field.resize(big_tiff ? 8 : 4, '\0');  // left-justified in the value field
        t += field;
    }
    t += le_or_be(0, big_tiff ? 8 : 4, big_endian);  // no next directory
    return t + '\0';
}

// An OpenEXR header holding a dataWindow box per entry of `windows`.
std::string exr_with(const std::vector<std::array<std::int32_t, 4>>& windows) {
    std::string e("\x76\x2f\x31\x01\x02\0\0\0", 8);
    for (const auto& w : windows) {
        e += std::string("dataWindow\0box2i\0", 17) + le_or_be(16, 4, false);
        for (const std::int32_t c : w) e += le_or_be(static_cast<std::uint32_t>(c), 4, false);
    }
    return e + std::string(1, '\0');
}

// The attack: the size check read one of the two sizes, the decoder the
// other, so a file of a few hundred kilobytes decoded at 12000x12000. Such a
// file is refused from its header, before anything is decoded.
TEST(RenderImageFiles, AHeaderThatNamesItsSizeTwiceIsRefusedBeforeDecoding) {
    Scratch scratch;
    const std::vector<std::pair<int, int>> strip{{258, 8}, {259, 1}, {262, 1}, {273, 8}, {277, 1}, {279, 1}};
    auto with = [&](std::vector<std::pair<int, int>> size) {
        size.insert(size.end(), strip.begin(), strip.end());
        return size;
    };
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"two_sizes.tif", tiff_with(with({{256, 12000}, {256, 16}, {257, 12000}, {257, 16}}), false, false)},
        {"two_widths_mm.tif", tiff_with(with({{256, 12000}, {256, 16}, {257, 16}}), true, false)},
        {"two_lengths.tif", tiff_with(with({{256, 16}, {257, 16}, {257, 12000}}), false, false)},
        {"same_twice.tif", tiff_with(with({{256, 16}, {256, 16}, {257, 16}}), false, false)},
        {"two_sizes_big.tif", tiff_with(with({{256, 12000}, {256, 16}, {257, 16}}), false, true)},
        {"two_windows.exr", exr_with({{0, 0, 0, 0}, {0, 0, 11999, 11999}})},
        {"same_window_twice.exr", exr_with({{0, 0, 0, 0}, {0, 0, 0, 0}})},
    };
    for (const auto& c : cases) {
        const std::string path = scratch.file(c.name);
        std::ofstream(path, std::ios::binary) << c.bytes;
        // Refused by the check itself, so the decoder below is never reached.
        ASSERT_THROW(image_header_size(path), std::runtime_error) << c.name;
        try {
            read_image(path);
            ADD_FAILURE() << c.name << " was read";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("its header names its size twice"), std::string::npos) << e.what();
        }
    }
    // One size each: read as before.
    std::ofstream(scratch.file("once.tif"), std::ios::binary) << tiff_with(with({{256, 16}, {257, 12}}), false, false);
    EXPECT_EQ(image_header_size(scratch.file("once.tif")), (std::pair<std::uint64_t, std::uint64_t>(16, 12)));
    std::ofstream(scratch.file("once.exr"), std::ios::binary) << exr_with({{2, 3, 17, 14}});
    EXPECT_EQ(image_header_size(scratch.file("once.exr")), (std::pair<std::uint64_t, std::uint64_t>(16, 12)));
    // The whole header is looked at, past a large attribute too.
    std::string preview = exr_with({{0, 0, 15, 11}});
    preview.pop_back();  // the header goes on
    // (A preview of 158 x 158 RGBA bytes after its two sizes.)
    preview += std::string("preview\0preview\0", 16) + le_or_be(8 + 158 * 158 * 4, 4, false) + le_or_be(158, 4, false) +
               le_or_be(158, 4, false) + std::string(158 * 158 * 4, 'p');
    std::ofstream(scratch.file("preview.exr"), std::ios::binary) << preview + '\0';
    EXPECT_EQ(image_header_size(scratch.file("preview.exr")), (std::pair<std::uint64_t, std::uint64_t>(16, 12)));
    std::ofstream(scratch.file("preview_twice.exr"), std::ios::binary)
        << preview + std::string("dataWindow\0box2i\0", 17) + le_or_be(16, 4, false) + std::string(16, '\0') + '\0';
    EXPECT_THROW(image_header_size(scratch.file("preview_twice.exr")), std::runtime_error);
}

// One OpenEXR attribute: name, type, the size its header gives, and the value.
std::string exr_attribute(const std::string& name, const std::string& type, std::int64_t size, const std::string& value) {
    return name + '\0' + type + '\0' + le_or_be(static_cast<std::uint32_t>(size), 4, false) + value;
}

std::string exr_window(std::int32_t width, std::int32_t height) {
    return exr_attribute("dataWindow", "box2i", 16,
                         le_or_be(0, 4, false) + le_or_be(0, 4, false) + le_or_be(static_cast<std::uint32_t>(width - 1), 4, false) +
                             le_or_be(static_cast<std::uint32_t>(height - 1), 4, false));
}

// An OpenEXR header of these attributes (`flags`: the version field's upper bits).
std::string exr_of(const std::vector<std::string>& attributes, std::uint32_t flags = 0) {
    std::string e("\x76\x2f\x31\x01", 4);
    e += le_or_be(2 | flags, 4, false);
    for (const auto& a : attributes) e += a;
    return e + '\0';
}

// A classic TIFF (a BigTIFF with `big_tiff`) whose width and length entries
// are of `type` and `count`, their values 8 bytes each past the directory
// (where a reader finds a value too large for the entry); with `inline_value`
// the entry holds `inline_value` instead of the offset.
std::string tiff_sized_as(int type, int count, bool big_tiff, std::uint64_t width, std::uint64_t length,
                          std::int64_t inline_value = -1, int extra_entries = 0) {
    const int entry = big_tiff ? 20 : 12, head = big_tiff ? 16 : 8, count_bytes = big_tiff ? 8 : 2;
    const std::vector<std::pair<int, int>> strip{{258, 8}, {259, 1}, {262, 1}, {273, 8}, {277, 1}, {279, 1}};
    const int entries = 2 + static_cast<int>(strip.size()) + extra_entries;
    const std::uint64_t values = head + count_bytes + static_cast<std::uint64_t>(entries) * entry + (big_tiff ? 8 : 4);
    std::string t = big_tiff ? "II" + le_or_be(43, 2, false) + le_or_be(8, 2, false) + le_or_be(0, 2, false) +
                                   le_or_be(16, 8, false)
                             : "II" + le_or_be(42, 2, false) + le_or_be(8, 4, false);
    t += le_or_be(static_cast<std::uint64_t>(entries), count_bytes, false);
    const auto sized = [&](int tag, std::uint64_t at) {
        return le_or_be(static_cast<std::uint64_t>(tag), 2, false) + le_or_be(static_cast<std::uint64_t>(type), 2, false) +
               le_or_be(static_cast<std::uint64_t>(count), big_tiff ? 8 : 4, false) +
               le_or_be(inline_value >= 0 ? static_cast<std::uint64_t>(inline_value) : at, big_tiff ? 8 : 4, false);
    };
    t += sized(256, values) + sized(257, values + 8);
    for (const auto& [tag, value] : strip)
        t += le_or_be(static_cast<std::uint64_t>(tag), 2, false) + le_or_be(3, 2, false) + le_or_be(1, big_tiff ? 8 : 4, false) +
             le_or_be(static_cast<std::uint64_t>(value), big_tiff ? 8 : 4, false);
    for (int i = 0; i < extra_entries; ++i)  // private tags, one SHORT each
        t += le_or_be(65000, 2, false) + le_or_be(3, 2, false) + le_or_be(1, big_tiff ? 8 : 4, false) +
             le_or_be(0, big_tiff ? 8 : 4, false);
    t += le_or_be(0, big_tiff ? 8 : 4, false);  // no next directory
    return t + le_or_be(width, 8, false) + le_or_be(length, 8, false) + '\0';
}

// The attack: a field whose size the header misstates, so the size check
// walked to one size while the decoder read another (16x16 against
// 8192x4320 or 12000x12000), or read bytes of a field it never filled.
// Each field is read as the decoder reads it, or the file is refused.
TEST(RenderImageFiles, EachHeaderFieldIsReadAsTheDecoderReadsIt) {
    Scratch scratch;
    // The decoder reads a fixed-size value at its own size: 128 bytes of an
    // m44d whose size says 16, where the check would find a 16x16 window
    // and the header's end, and the decoder the large window past them.
    const std::string hidden = exr_window(16, 16) + '\0';
    const std::string m44d_short =
        exr_of({exr_attribute("m", "m44d", 16, std::string(16, '\0') + hidden + std::string(128 - 16 - hidden.size(), '\0')) +
                exr_window(8192, 4320)});
    // An int whose size says 42: the decoder reads 4 bytes and the large
    // window, then the header's end; skipping 42 lands on a small window.
    const std::string int_long =
        exr_of({exr_attribute("i", "int", 4 + 37 + 1, std::string(4, '\0')) + exr_window(12000, 12000) + '\0' +
                exr_window(16, 16)});
    const std::string channel = std::string("R\0", 2) + le_or_be(2, 4, false) + std::string(4, '\0') +
                                le_or_be(1, 4, false) + le_or_be(1, 4, false);  // float, 1x1 sampling
    const std::string chlist = channel + '\0';
    const struct {
        const char* name;
        std::string bytes;
        const char* says;
    } refused[] = {
        {"m44d_short.exr", m44d_short, "m44d attribute of 16 bytes"},
        {"int_long.exr", int_long, "int attribute of 42 bytes"},
        {"box2f_long.exr", exr_of({exr_attribute("b", "box2f", 20, std::string(20, '\0')), exr_window(16, 16)}),
         "box2f attribute of 20 bytes"},
        {"compression_long.exr", exr_of({exr_attribute("compression", "compression", 2, std::string(2, '\0')), exr_window(16, 16)}),
         "compression attribute of 2 bytes"},
        {"chlist_long.exr", exr_of({exr_attribute("channels", "chlist", chlist.size() + 37, chlist) + exr_window(16, 16)}),
         "chlist attribute of 56 bytes"},
        {"chlist_short.exr", exr_of({exr_attribute("channels", "chlist", 4, chlist), exr_window(16, 16)}),
         "chlist attribute of 4 bytes"},
        {"preview_short.exr",
         exr_of({exr_attribute("preview", "preview", 8, le_or_be(2, 4, false) + le_or_be(2, 4, false) + std::string(16, 'p')),
                 exr_window(16, 16)}),
         "preview attribute of 8 bytes"},
        {"floatvector_odd.exr", exr_of({exr_attribute("f", "floatvector", 6, std::string(6, '\0')), exr_window(16, 16)}),
         "floatvector attribute of 6 bytes"},
        {"stringvector_over.exr",
         exr_of({exr_attribute("s", "stringvector", 8, le_or_be(40, 4, false) + "abcd"), exr_window(16, 16)}),
         "stringvector attribute of 8 bytes"},
        {"negative_size.exr", exr_of({exr_attribute("s", "string", -4, ""), exr_window(16, 16)}), "string attribute of -4 bytes"},
        {"long_name.exr", exr_of({exr_attribute(std::string(32, 'n'), "int", 4, std::string(4, '\0')), exr_window(16, 16)}),
         "name or type longer than 31 bytes"},
        {"version_3.exr", exr_of({exr_window(16, 16)}, 1), "version 3"},
        // A classic TIFF holds no LONG8: its 8 bytes lie at an offset the
        // entry gives, where the decoder found 8000x4000.
        {"long8_classic.tif", tiff_sized_as(16, 1, false, 8000, 4000), "the image width as type 16 (count 1)"},
        {"byte_width.tif", tiff_sized_as(1, 1, false, 0, 0, 16), "the image width as type 1 (count 1)"},
        {"two_shorts.tif", tiff_sized_as(3, 2, false, 0, 0, 16), "the image width as type 3 (count 2)"},
        {"no_longs.tif", tiff_sized_as(4, 0, false, 0, 0, 16), "the image width as type 4 (count 0)"},
        {"long8_twice.tif", tiff_sized_as(16, 2, true, 8000, 4000), "the image width as type 16 (count 2)"},
        // Entries past those read could name the size again.
        {"many_entries.tif", tiff_sized_as(4, 1, false, 0, 0, 16, 4096 - 8 + 1), "4097 entries, more than 4096"},
    };
    for (const auto& c : refused) {
        const std::string path = scratch.file(c.name);
        std::ofstream(path, std::ios::binary) << c.bytes;
        try {
            const auto size = image_header_size(path);
            ADD_FAILURE() << c.name << " read as " << size.first << "x" << size.second;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.name << ": " << e.what();
        }
        EXPECT_THROW(read_image(path), std::runtime_error) << c.name;
    }

    // Each field that agrees with its type is read past as the decoder does.
    const std::string preview = le_or_be(2, 4, false) + le_or_be(3, 4, false) + std::string(24, 'p');
    const std::string strings = le_or_be(2, 4, false) + "ab" + le_or_be(0, 4, false) + le_or_be(3, 4, false) + "cde";
    const struct {
        const char* name;
        std::string bytes;
        std::uint64_t width, height;
    } read[] = {
        {"fields.exr",
         exr_of({exr_attribute("m", "m44d", 128, std::string(128, '\0')), exr_attribute("i", "int", 4, std::string(4, '\0')),
                 exr_attribute("channels", "chlist", chlist.size(), chlist),
                 exr_attribute("preview", "preview", preview.size(), preview),
                 exr_attribute("s", "stringvector", strings.size(), strings),
                 exr_attribute("f", "floatvector", 8, std::string(8, '\0')), exr_attribute("t", "string", 3, "abc"),
                 exr_attribute("o", "ownType", 5, "12345"), exr_window(16, 12)}),
         16, 12},
        {"long_name.exr", exr_of({exr_attribute(std::string(40, 'n'), "int", 4, std::string(4, '\0')), exr_window(16, 12)},
                                 0x400),
         16, 12},
        // (Width and length hold the same value in the entry itself.)
        {"long8_big.tif", tiff_sized_as(16, 1, true, 0, 0, 20), 20, 20},
        {"long_classic.tif", tiff_sized_as(4, 1, false, 0, 0, 20), 20, 20},
        {"short_big.tif", tiff_sized_as(3, 1, true, 0, 0, 20), 20, 20},
        {"most_entries.tif", tiff_sized_as(3, 1, false, 0, 0, 20, 4096 - 8), 20, 20},
    };
    for (const auto& c : read) {
        const std::string path = scratch.file(c.name);
        std::ofstream(path, std::ios::binary) << c.bytes;
        try {
            EXPECT_EQ(image_header_size(path), (std::pair<std::uint64_t, std::uint64_t>(c.width, c.height))) << c.name;
        } catch (const std::runtime_error& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
    }
}

// What the largest frame takes decoded: 8192x4320 pixels of four float channels.
constexpr std::uint64_t largest_frame_bytes = 8192ull * 4320 * 4 * 4;

// An OpenEXR header of these (name, pixel type) channels, `compression`
// (none when negative) and, when `tile_x` is not 0, tiles of `tile_x` x
// `tile_y`. Pixel types: 0 UINT, 1 HALF, 2 FLOAT.
std::string exr_named_header(std::int32_t width, std::int32_t height, const std::vector<std::pair<std::string, int>>& channels,
                             int compression, std::uint32_t tile_x = 0, std::uint32_t tile_y = 0) {
    std::string list;
    for (const auto& [name, type] : channels)
        list += name + '\0' + le_or_be(static_cast<std::uint32_t>(type), 4, false) + std::string(4, '\0') +
                le_or_be(1, 4, false) + le_or_be(1, 4, false);
    list += '\0';
    std::vector<std::string> attributes{exr_attribute("channels", "chlist", list.size(), list), exr_window(width, height)};
    if (compression >= 0)
        attributes.push_back(exr_attribute("compression", "compression", 1, std::string(1, char(compression))));
    if (tile_x != 0)
        attributes.push_back(exr_attribute("tiles", "tiledesc", 9,
                                           le_or_be(tile_x, 4, false) + le_or_be(tile_y, 4, false) + std::string(1, '\0')));
    return exr_of(attributes, tile_x != 0 ? 0x200 : 0);
}

// An OpenEXR header of `channels` channels of one pixel type (0 UINT, 1 HALF,
// 2 FLOAT), a Y and others the decoder does not keep, more channels of
// `more` types after them, `compression` (none when negative) and, when
// `tile_x` is not 0, tiles of `tile_x` x `tile_y`.
std::string exr_header(std::int32_t width, std::int32_t height, int channels, int type, int compression,
                       std::uint32_t tile_x = 0, std::uint32_t tile_y = 0, const std::vector<int>& more = {}) {
    std::vector<std::pair<std::string, int>> named;
    std::vector<int> types(static_cast<std::size_t>(channels), type);
    types.insert(types.end(), more.begin(), more.end());
    for (std::size_t i = 0; i < types.size(); ++i) {
        char name[16];
        std::snprintf(name, sizeof name, i == 0 ? "Y" : "c%05zu", i);
        named.emplace_back(name, types[i]);
    }
    return exr_named_header(width, height, named, compression, tile_x, tile_y);
}

// Colour channels R, G, B and A of `type`, then `more` float channels the
// decoder does not keep.
std::vector<std::pair<std::string, int>> rgba_and(int type, int more) {
    std::vector<std::pair<std::string, int>> c{{"A", type}, {"B", type}, {"G", type}, {"R", type}};
    for (int i = 0; i < more; ++i) c.emplace_back("pass" + std::to_string(i), 2);
    return c;
}

// A classic little-endian TIFF directory of one value per (tag, value), each
// a SHORT when it fits, else a LONG, in the order of their tags (a tag given
// twice in the order given); BitsPerSample holds one value per sample past
// the directory when there are more than two. No pixel data.
std::string tiff_header(std::vector<std::pair<int, std::uint32_t>> tags) {
    std::stable_sort(tags.begin(), tags.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::uint32_t samples = 1, bits = 8;
    for (const auto& [tag, value] : tags) {
        if (tag == 277) samples = value;
        if (tag == 258) bits = value;
    }
    const std::uint32_t past = 8 + 2 + 12 * static_cast<std::uint32_t>(tags.size()) + 4;
    std::string t = "II" + le_or_be(42, 2, false) + le_or_be(8, 4, false) + le_or_be(tags.size(), 2, false);
    for (const auto& [tag, value] : tags) {
        const bool per_sample = tag == 258 && samples > 1;
        const bool is_short = per_sample || value <= 0xffff;
        t += le_or_be(static_cast<std::uint64_t>(tag), 2, false) + le_or_be(is_short ? 3 : 4, 2, false) +
             le_or_be(per_sample ? samples : 1, 4, false);
        if (per_sample && samples > 2) t += le_or_be(past, 4, false);
        else if (per_sample) t += le_or_be(value, 2, false) + le_or_be(value, 2, false);
        else t += is_short ? le_or_be(value, 2, false) + std::string(2, '\0') : le_or_be(value, 4, false);
    }
    t += le_or_be(0, 4, false);
    if (samples > 2)
        for (std::uint32_t i = 0; i < samples; ++i) t += le_or_be(bits, 2, false);
    return t + std::string(16, '\0');
}

// The tags of a `width` x `length` TIFF of `samples` samples of `bits` bits.
std::vector<std::pair<int, std::uint32_t>> tiff_tags(std::uint32_t width, std::uint32_t length, std::uint32_t samples,
                                                     std::uint32_t bits) {
    return {{256, width}, {257, length}, {258, bits}, {259, 8}, {262, samples >= 3 ? 2u : 1u}, {277, samples},
            {339, bits == 32 || bits == 64 ? 3u : 1u}};
}
std::vector<std::pair<int, std::uint32_t>> tiled(std::vector<std::pair<int, std::uint32_t>> tags, std::uint32_t tile_width,
                                                 std::uint32_t tile_length) {
    tags.insert(tags.end(), {{322, tile_width}, {323, tile_length}, {324, 400}, {325, 1}});
    return tags;
}
std::vector<std::pair<int, std::uint32_t>> stripped(std::vector<std::pair<int, std::uint32_t>> tags,
                                                    std::uint32_t rows_per_strip) {
    tags.insert(tags.end(), {{273, 400}, {278, rows_per_strip}, {279, 1}});
    return tags;
}

// What the decoder holds is worked out from the header, at once and for the
// whole frame: each limit taken at its bound and one step past it. At once
// it holds every channel of a chunk's lines (or of a row of tiles), a TIFF
// tile or strip of every sample; of the whole frame only the channels it
// keeps, R, G, B and A (or Y), as floats. A file past a limit is refused in
// words before anything is decoded.
TEST(RenderImageFiles, WhatTheDecoderWouldHoldIsBoundedFromTheHeader) {
    Scratch scratch;
    constexpr int uint_ = 0, half = 1, float_ = 2, none = -1, zip = 3, dwab = 9;
    const std::string past_bound = "more than the " + std::to_string(largest_frame_bytes) +
                                   " bytes the largest frame takes (8192x4320, four float channels)";
    const std::string no_compression = "decoding it takes 570425344 bytes at once (68 channels of 8192 pixels, 256 lines a chunk)";
    const std::string rows_twice = "its header names its rows per strip twice";
    const struct {
        const char* name;
        std::string bytes;
        const char* refused;  // nullptr: read
    } cases[] = {
        // Channels x bytes a sample x width x lines a chunk (16 with ZIP, 256 with DWAB).
        {"channels_at.exr", exr_header(8192, 16, 1080, float_, zip), nullptr},
        {"channels_past.exr", exr_header(8192, 16, 1081, float_, zip), past_bound.c_str()},
        {"channels_4000.exr", exr_header(8192, 16, 4000, float_, zip), past_bound.c_str()},
        {"halves_at.exr", exr_header(8192, 16, 2160, half, zip), nullptr},
        {"halves_past.exr", exr_header(8192, 16, 2161, half, zip), past_bound.c_str()},
        {"uints_past.exr", exr_header(8192, 16, 1081, uint_, zip), past_bound.c_str()},
        {"dwab_at.exr", exr_header(4096, 16, 135, float_, dwab), nullptr},
        {"dwab_past.exr", exr_header(4096, 16, 136, float_, dwab), past_bound.c_str()},
        // Without a compression attribute, the most lines a chunk holds (256).
        {"no_compression_at.exr", exr_header(8192, 16, 67, float_, none), nullptr},
        {"no_compression_past.exr", exr_header(8192, 16, 68, float_, none), no_compression.c_str()},
        // A row of tiles: channels x bytes x the width in whole tiles x the tile height.
        {"tile_at.exr", exr_header(16, 16, 4, float_, zip, 8192, 4320), nullptr},
        {"tile_past.exr", exr_header(16, 16, 4, float_, zip, 8192, 4321), past_bound.c_str()},
        {"tile_width_past.exr", exr_header(16, 16, 4, float_, zip, 8193, 4320), past_bound.c_str()},
        // Tiles whose row of tiles is past what 64 bits count.
        {"tile_2_31.exr", exr_header(16, 16, 1, float_, zip, 0x80000000u, 0x80000000u), past_bound.c_str()},
        // The whole frame: the channels kept, as floats, whatever the others.
        {"frame_at.exr", exr_named_header(8192, 4320, rgba_and(float_, 1), zip), nullptr},
        {"frame_halves_at.exr", exr_named_header(8192, 4320, rgba_and(half, 1), zip), nullptr},
        {"frame_uhd_24.exr", exr_named_header(3840, 2160, rgba_and(float_, 20), zip), nullptr},
        {"frame_dci_36.exr", exr_named_header(4096, 2160, rgba_and(float_, 32), zip), nullptr},
        {"frame_y_at.exr", exr_header(8192, 4320, 4, float_, zip, 0, 0, {half}), nullptr},
        {"frame_past.exr", exr_named_header(8192, 4321, rgba_and(float_, 0), zip), past_bound.c_str()},
        // TIFF tiles by what they hold, whatever the image's size.
        {"tile_16.tif", tiff_header(tiled(tiff_tags(16, 16, 4, 8), 16, 16)), nullptr},
        {"tile_32_wide.tif", tiff_header(tiled(tiff_tags(16, 16, 4, 8), 32, 16)), nullptr},
        {"tile_256.tif", tiff_header(tiled(tiff_tags(100, 100, 4, 8), 256, 256)), nullptr},
        {"tile_128_16bit.tif", tiff_header(tiled(tiff_tags(100, 100, 4, 16), 128, 128)), nullptr},
        {"tile_on_small_at.tif", tiff_header(tiled(tiff_tags(16, 16, 4, 8), 8192, 17280)), nullptr},
        {"tile_on_small_past.tif", tiff_header(tiled(tiff_tags(16, 16, 4, 8), 8192, 17296)), past_bound.c_str()},
        {"tile_huge.tif", tiff_header(tiled(tiff_tags(16, 16, 4, 8), 16384, 16368)), past_bound.c_str()},
        // A tile of the largest frame, and of doubles (twice its bytes).
        {"tile_frame.tif", tiff_header(tiled(tiff_tags(16384, 2160, 4, 32), 16384, 2160)), nullptr},
        {"tile_doubles.tif", tiff_header(tiled(tiff_tags(8192, 2160, 4, 64), 8192, 2160)), nullptr},
        {"tile_doubles_past.tif", tiff_header(tiled(tiff_tags(8192, 2176, 4, 64), 8192, 2176)), past_bound.c_str()},
        // Rows per strip as the decoder takes them (8-bit samples are read as
        // 4 bytes a pixel): width x rows x 4, whatever the image's length.
        {"strip_at.tif", tiff_header(stripped(tiff_tags(16, 16, 1, 8), 8847360)), nullptr},
        {"strip_past.tif", tiff_header(stripped(tiff_tags(16, 16, 1, 8), 8847361)), past_bound.c_str()},
        {"strip_whole.tif", tiff_header(stripped(tiff_tags(8192, 4320, 4, 32), 0xffffffffu)), nullptr},
        {"strip_float_past.tif", tiff_header(stripped(tiff_tags(8192, 16, 4, 32), 4321)), past_bound.c_str()},
        // Rows per strip named twice: the decoder takes the first (65535 rows
        // of 8192 pixels, past the bound), a reader taking the last 16.
        {"rows_twice.tif", [] {
             auto tags = stripped(tiff_tags(8192, 16, 4, 8), 65535);
             tags.push_back({278, 16});
             return tiff_header(tags);
         }(), rows_twice.c_str()},
        // The whole frame.
        {"frame_past.tif", tiff_header(stripped(tiff_tags(8192, 4321, 4, 32), 1)), past_bound.c_str()},
    };
    for (const auto& c : cases) {
        const std::string path = scratch.file(c.name);
        std::ofstream(path, std::ios::binary) << c.bytes;
        try {
            const auto size = image_header_size(path);
            EXPECT_EQ(c.refused, nullptr) << c.name << " read as " << size.first << "x" << size.second;
        } catch (const std::runtime_error& e) {
            if (c.refused == nullptr) ADD_FAILURE() << c.name << ": " << e.what();
            else EXPECT_NE(std::string(e.what()).find(c.refused), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

// Files a second writer (libtiff itself) tiles, edges not on a whole tile,
// and OpenEXR files of each compression the image library writes: each is
// read, as the image library decodes it on its own.
TEST(RenderImageFiles, LegitimateTiledTiffsAndEachOpenExrCompressionStillRead) {
    Scratch scratch;
    ::setenv("OPENCV_IO_ENABLE_OPENEXR", "1", 0);
    const struct {
        const char* name;
        std::uint32_t width, length, tile_width, tile_length;
        std::uint16_t samples, bits;
    } tiffs[] = {{"rgb8.tif", 37, 53, 16, 16, 3, 8},     {"rgba16.tif", 100, 70, 32, 48, 4, 16},
                 {"float.tif", 64, 64, 64, 64, 3, 32},   {"grey_small.tif", 20, 20, 32, 32, 1, 8},
                 {"wide.tif", 1000, 9, 256, 16, 3, 8}};
    for (const auto& t : tiffs) {
        const std::string path = scratch.file(t.name);
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(tif, nullptr) << t.name;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, t.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, t.length);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, t.samples);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, t.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, t.bits == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, t.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        if (t.samples == 4) {
            const std::uint16_t alpha[] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, alpha);
        }
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, t.tile_width);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, t.tile_length);
        std::vector<unsigned char> tile(static_cast<std::size_t>(TIFFTileSize(tif)));
        for (std::uint32_t y = 0; y < t.length; y += t.tile_length)
            for (std::uint32_t x = 0; x < t.width; x += t.tile_width) {
                for (std::size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<unsigned char>((x + 3 * y + i) % 61);
                ASSERT_GE(TIFFWriteTile(tif, tile.data(), x, y, 0, 0), 0) << t.name;
            }
        TIFFClose(tif);
        const cv::Mat decoded = cv::imread(path, cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(decoded.empty()) << t.name;
        try {
            const Image image = read_image(path);
            EXPECT_EQ(image.width, decoded.cols) << t.name;
            EXPECT_EQ(image.height, decoded.rows) << t.name;
        } catch (const std::runtime_error& e) {
            ADD_FAILURE() << t.name << ": " << e.what();
        }
    }
    cv::Mat picture(45, 70, CV_32FC3);
    cv::randu(picture, 0.0f, 2.0f);
    for (int compression = cv::IMWRITE_EXR_COMPRESSION_NO; compression <= cv::IMWRITE_EXR_COMPRESSION_DWAB; ++compression)
        for (const int type : {cv::IMWRITE_EXR_TYPE_HALF, cv::IMWRITE_EXR_TYPE_FLOAT}) {
            const std::string path = scratch.file("c" + std::to_string(compression) + "_" + std::to_string(type) + ".exr");
            ASSERT_TRUE(cv::imwrite(path, picture, {cv::IMWRITE_EXR_COMPRESSION, compression, cv::IMWRITE_EXR_TYPE, type}))
                << path;
            const cv::Mat decoded = cv::imread(path, cv::IMREAD_UNCHANGED);
            ASSERT_EQ(decoded.type(), CV_32FC3) << path;
            try {
                const Image image = read_image(path);
                ASSERT_EQ(image.width, decoded.cols) << path;
                ASSERT_EQ(image.height, decoded.rows) << path;
                for (int y = 0; y < decoded.rows; ++y)
                    for (int x = 0; x < decoded.cols; ++x)
                        for (int c = 0; c < 3; ++c)
                            ASSERT_EQ(image.pixel(x, y)[c], decoded.at<cv::Vec3f>(y, x)[2 - c]) << path;
            } catch (const std::runtime_error& e) {
                ADD_FAILURE() << path << ": " << e.what();
            }
        }
}

// Whether the image library refuses a header by its own size limits (an
// exception) rather than failing later for want of pixel data (no image).
bool library_refuses(std::uint32_t width, std::uint32_t height) {
    try {
        return !cv::imdecode(png_header(width, height), cv::IMREAD_UNCHANGED).empty();
    } catch (const cv::Exception&) {
        return true;
    }
}

// The image library reads its own limits once, as it is loaded: a program
// started with the environment the host sets has the library refuse, by
// itself, what the header check refuses, so the decoder has the last word.
TEST(RenderImageFiles, TheImageLibrarysOwnLimitsAreOursInAProgramStartedWithThem) {
    put_image_library_limits_in_environment();
    EXPECT_TRUE(put_image_library_limits_in_environment()) << "they are there now";
    // The child below starts the test program again, with this environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(library_refuses(16385, 1) && library_refuses(1, 16385) && library_refuses(8192, 4321) &&
                                   !library_refuses(16384, 1) && !library_refuses(8192, 4320)
                               ? 0
                               : 1),
                ::testing::ExitedWithCode(0), "");
}

// Whether the library, as it was loaded, refuses what is past each of the
// host's limits: so in a program started with them, not with the library's
// own or with one of them a step larger. (No picture within 16384 pixels a
// side has from 35389441 to 35389444 pixels: the next is 2509 x 14105.)
TEST(RenderImageFiles, WhetherTheImageLibraryHoldsTheHostsLimitsIsTold) {
    const char* names[] = {"OPENCV_IO_MAX_IMAGE_WIDTH", "OPENCV_IO_MAX_IMAGE_HEIGHT", "OPENCV_IO_MAX_IMAGE_PIXELS"};
    std::vector<std::optional<std::string>> before;
    for (const char* name : names) before.push_back(std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    put_image_library_limits_in_environment();
    EXPECT_EXIT(std::_Exit(image_library_limits_hold() ? 0 : 1), ::testing::ExitedWithCode(0), "") << "the host's";
    const struct {
        const char* name;
        const char* value;
        int status;  // 0: they hold
    } steps[] = {{names[0], "16385", 1}, {names[1], "16385", 1}, {names[2], "35389444", 0}, {names[2], "35389445", 1}};
    for (const auto& step : steps) {
        const std::string ours = std::getenv(step.name);
        ::setenv(step.name, step.value, 1);
        EXPECT_EXIT(std::_Exit(image_library_limits_hold() ? 0 : 1), ::testing::ExitedWithCode(step.status), "")
            << step.name << "=" << step.value;
        ::setenv(step.name, ours.c_str(), 1);
    }
    for (const char* name : names) ::unsetenv(name);
    EXPECT_EXIT(std::_Exit(image_library_limits_hold() ? 0 : 1), ::testing::ExitedWithCode(1), "") << "the library's own";
    for (std::size_t i = 0; i < before.size(); ++i)
        if (before[i]) ::setenv(names[i], before[i]->c_str(), 1);
}

// `exr` (as the image library writes it) with `attribute` first in its
// header; the offsets of its chunks move with it.
std::string exr_with_first(std::string exr, const std::string& attribute) {
    std::size_t at = 8;
    const auto text = [&] {
        const std::size_t from = at;
        at = exr.find('\0', at) + 1;
        return exr.substr(from, at - 1 - from);
    };
    while (!text().empty()) {
        text();
        std::uint32_t size = 0;
        std::memcpy(&size, &exr[at], 4);
        at += 4 + size;
    }
    std::uint64_t first = 0;
    std::memcpy(&first, &exr[at], 8);
    for (std::size_t offset = at; offset < first; offset += 8) {
        std::uint64_t chunk = 0;
        std::memcpy(&chunk, &exr[offset], 8);
        chunk += attribute.size();
        std::memcpy(&exr[offset], &chunk, 8);
    }
    return exr.insert(8, attribute);
}

// `tiff` (a little-endian classic TIFF as the image library writes it) with
// its width and length entries typed LONG8, their values appended.
std::string tiff_with_long8_size(std::string tiff) {
    std::uint32_t directory = 0;
    std::memcpy(&directory, &tiff[4], 4);
    std::uint16_t count = 0;
    std::memcpy(&count, &tiff[directory], 2);
    for (std::uint16_t i = 0; i < count; ++i) {
        char* e = &tiff[directory + 2 + 12 * i];
        std::uint16_t tag = 0, type = 0;
        std::memcpy(&tag, e, 2);
        std::memcpy(&type, e + 2, 2);
        if (tag != 256 && tag != 257) continue;
        std::uint32_t value = 0;
        std::memcpy(&value, e + 8, type == 3 ? 2 : 4);
        const std::string offset = le_or_be(tiff.size(), 4, false);
        tiff += le_or_be(value, 8, false);
        e = &tiff[directory + 2 + 12 * i];  // the string may have moved
        std::memcpy(e + 2, le_or_be(16, 2, false).data(), 2);
        std::memcpy(e + 8, offset.data(), 4);
    }
    return tiff;
}

// The image library's decoders themselves, on small files it wrote and the
// forms above worked into them: where the header reader gives a size it is
// the decoded size, and where the decoder reads another it refuses the file.
TEST(RenderImageFiles, TheHeaderReaderAgreesWithTheDecoders) {
    Scratch scratch;
    ::setenv("OPENCV_IO_ENABLE_OPENEXR", "1", 0);
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(cv::imencode(".exr", cv::Mat(48, 64, CV_32FC3, cv::Scalar::all(0.25)), bytes));
    const std::string exr(bytes.begin(), bytes.end());
    ASSERT_TRUE(cv::imencode(".tif", cv::Mat(40, 80, CV_8UC3, cv::Scalar::all(60)), bytes));
    const std::string tiff(bytes.begin(), bytes.end());
    ASSERT_EQ(tiff.substr(0, 4), std::string("II*\0", 4));
    // A 16x16 window and the header's end within an m44d whose size says 16.
    const std::string hidden = exr_window(16, 16) + '\0';
    std::string m44d_value = std::string(16, '\0') + hidden;
    m44d_value.resize(128, '\0');
    const struct {
        const char* name;
        std::string bytes;
        bool refused;
    } cases[] = {
        {"plain.exr", exr, false},
        {"m44d.exr", exr_with_first(exr, exr_attribute("m", "m44d", 128, std::string(128, '\0'))), false},
        {"m44d_short.exr", exr_with_first(exr, exr_attribute("m", "m44d", 16, m44d_value)), true},
        {"plain.tif", tiff, false},
        {"long8_classic.tif", tiff_with_long8_size(tiff), true},
    };
    for (const auto& c : cases) {
        const std::string path = scratch.file(c.name);
        std::ofstream(path, std::ios::binary) << c.bytes;
        const cv::Mat decoded = cv::imread(path, cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(decoded.empty()) << c.name;
        // The decoder reads the size the library wrote, whatever the field around it says.
        const bool is_exr = std::string(c.name).find(".exr") != std::string::npos;
        EXPECT_EQ(decoded.cols, is_exr ? 64 : 80) << c.name;
        EXPECT_EQ(decoded.rows, is_exr ? 48 : 40) << c.name;
        try {
            const auto size = image_header_size(path);
            EXPECT_FALSE(c.refused) << c.name << " read as " << size.first << "x" << size.second;
            EXPECT_EQ(size, (std::pair<std::uint64_t, std::uint64_t>(decoded.cols, decoded.rows))) << c.name;
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(c.refused) << c.name << ": " << e.what();
        }
    }
}

// What the image library refuses by its own limits is said in words, not as
// the library's assertion. (Its limit below the host's, in a program started
// with it, stands in for a header that would lead the check away.)
TEST(RenderImageFiles, WhatTheImageLibraryRefusesIsSaidInWords) {
    Scratch scratch;
    const std::string small = scratch.file("small.png");
    cv::imwrite(small, cv::Mat(16, 16, CV_8UC1, cv::Scalar(0)));
    const char* was = std::getenv("OPENCV_IO_MAX_IMAGE_PIXELS");
    const std::string before = was ? was : "";
    ::setenv("OPENCV_IO_MAX_IMAGE_PIXELS", "100", 1);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            try {
                read_image(small);
            } catch (const std::runtime_error& e) {
                std::fprintf(stderr, "%s\n", e.what());
                std::_Exit(0);
            }
            std::_Exit(1);
        },
        ::testing::ExitedWithCode(0),
        "^Cannot read image [^\n]*small.png: the image is larger than the image library takes \\(at most 35389440 pixels "
        "\\(8192x4320\\), at most 16384 a side\\)\n$");
    if (was) ::setenv("OPENCV_IO_MAX_IMAGE_PIXELS", before.c_str(), 1);
    else ::unsetenv("OPENCV_IO_MAX_IMAGE_PIXELS");
}

// The environment as a program receives it, with the image library's limits
// made the host's in place before the library is loaded: a value the library
// cannot read would end the program as the library is loaded.
TEST(RenderImageFiles, TheImageLibrarysLimitsInAReceivedEnvironmentBecomeTheHosts) {
    for (const char* value : {"abc", "", " 35389440", "99999999999999999999", "35389440x", "1"}) {
        std::vector<std::string> texts{"HOME=/tester",
                                       std::string("OPENCV_IO_MAX_IMAGE_PIXELS=") + value,
                                       std::string("OPENCV_IO_MAX_IMAGE_WIDTH=") + value,
                                       "OPENCV_IO_MAX_IMAGE_WIDTH_X=7",
                                       std::string("OPENCV_IO_MAX_IMAGE_HEIGHT=") + value,
                                       std::string("OPENCV_IO_MAX_IMAGE_PARAMS=") + value,
                                       "PATH=/bin"};
        std::vector<char*> environment;
        for (auto& t : texts) environment.push_back(t.data());
        environment.push_back(nullptr);
        put_image_library_limits_in_place(environment.data());
        std::vector<std::string> now;
        for (char** e = environment.data(); *e; ++e) now.emplace_back(*e);
        std::vector<std::string> expected{"HOME=/tester", "OPENCV_IO_MAX_IMAGE_PIXELS=35389440",
                                          "OPENCV_IO_MAX_IMAGE_WIDTH=16384", "OPENCV_IO_MAX_IMAGE_WIDTH_X=7",
                                          "OPENCV_IO_MAX_IMAGE_HEIGHT=16384"};
        // A count of encoder parameters is the library's own: kept when it is
        // a number, else taken out (the library's default holds).
        if (std::string(value) == "1") expected.push_back("OPENCV_IO_MAX_IMAGE_PARAMS=1");
        expected.push_back("PATH=/bin");
        EXPECT_EQ(now, expected) << "[" << value << "]";
    }
}

// The image library's settings it reads with a parser that throws, each
// found in the library itself: a truth value or a number.
const std::vector<std::string>& library_truth_settings() {
    static const std::vector<std::string> names{
        "OPENCV_BUFFER_AREA_ALWAYS_SAFE",         "OPENCV_DUMP_ERRORS",
        "OPENCV_ENABLE_MEMALIGN",                 "OPENCV_OPENCL_CACHE_CLEANUP",
        "OPENCV_OPENCL_CACHE_ENABLE",             "OPENCV_OPENCL_CACHE_LOCK_ENABLE",
        "OPENCV_OPENCL_CACHE_WRITE",              "OPENCV_OPENCL_DISABLE_BUFFER_RECT_OPERATIONS",
        "OPENCV_OPENCL_ENABLE_MEM_USE_HOST_PTR",  "OPENCV_OPENCL_VALIDATE_BINARY_PROGRAMS",
        "OPENCV_TRACE",                           "OPENCV_TRACE_SYNC_OPENCL",
        "OPENCV_IO_ENABLE_OPENEXR"};
    return names;
}
const std::vector<std::string>& library_number_settings() {
    static const std::vector<std::string> names{
        "OPENCV_IMGCODECS_WEBP_MAX_FILE_SIZE",         "OPENCV_KMEANS_PARALLEL_GRANULARITY",
        "OPENCV_OPENCL_ALIGNMENT_MEM_USE_HOST_PTR",    "OPENCV_THREAD_POOL_ACTIVE_WAIT_MAIN",
        "OPENCV_THREAD_POOL_ACTIVE_WAIT_PAUSE_LIMIT",  "OPENCV_THREAD_POOL_ACTIVE_WAIT_THREADS_LIMIT",
        "OPENCV_THREAD_POOL_ACTIVE_WAIT_WORKER",       "OPENCV_TRACE_DEPTH_OPENCV",
        "OPENCV_TRACE_MAX_CHILDREN",                   "OPENCV_TRACE_MAX_CHILDREN_OPENCV",
        "OPENCV_IO_MAX_IMAGE_PARAMS"};
    return names;
}

// The image library's settings in a received environment: a value its
// parser would throw on is left out before the library loads, one it reads
// is kept as it is.
TEST(RenderImageFiles, AnUnreadableImageLibrarySettingIsLeftOutOfAReceivedEnvironment) {
    const struct {
        const std::vector<std::string>& names;
        std::vector<std::string> bad, good;
    } kinds[] = {
        {library_truth_settings(),
         {"junk", "", "yes", "2", " 1", "true ", "tRUE"},
         {"1", "0", "True", "true", "TRUE", "False", "false", "FALSE"}},
        {library_number_settings(),
         {"junk", "", "12xyz", "-1", "+1", " 1", "1 KB", "1GB", "0x10", "18446744073709551616", "99999999999999999999"},
         {"0", "12", "007", "10KB", "10Kb", "10kb", "2MB", "2Mb", "2mb", "18446744073709551615",
          "000000000000000000000018446744073709551615"}},
    };
    for (const auto& kind : kinds)
        for (const auto& name : kind.names)
            for (const auto* values : {&kind.bad, &kind.good})
                for (const auto& value : *values) {
                    std::vector<std::string> texts{"HOME=/tester", name + "=" + value, name + "_X=junk", "PATH=/bin"};
                    std::vector<char*> environment;
                    for (auto& t : texts) environment.push_back(t.data());
                    environment.push_back(nullptr);
                    put_image_library_limits_in_place(environment.data());
                    std::vector<std::string> now;
                    for (char** e = environment.data(); *e; ++e) now.emplace_back(*e);
                    std::vector<std::string> expected{"HOME=/tester", name + "_X=junk", "PATH=/bin"};
                    if (values == &kind.good) expected.insert(expected.begin() + 1, name + "=" + value);
                    EXPECT_EQ(now, expected) << name << "=[" << value << "]";
                }
}

// A failed write (here a file-size limit standing in for a full disk) leaves
// the existing output whole; a link at the output path is replaced, not
// written through; a new file gets 0666 less the umask.
TEST(RenderImageFiles, WritingReplacesTheOutputWholeOrNotAtAll) {
    Scratch scratch;
    const std::string out = scratch.file("out.png", "precious");
    Image image(256, 256);
    for (std::size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = static_cast<float>((i * 7919) % 256) / 255.0f;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &small);
        try {
            write_image(out, image, false);
        } catch (const std::runtime_error&) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "the write failed and said so";
    std::ifstream kept(out);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "precious");
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.dir), {}), 1) << "no temporary file left";

    const std::string victim = scratch.file("victim.txt", "victim");
    const std::string link = (scratch.dir / "link.png").string();
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    write_image(link, image, false);
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(read_image(link).width, 256);
    std::ifstream untouched(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(untouched), {}), "victim");

    const mode_t old_mask = ::umask(027);
    write_image(scratch.file("masked.tif"), image, true);
    ::umask(old_mask);
    struct stat st {};
    ASSERT_EQ(::stat(scratch.file("masked.tif").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(RenderFrames, ChannelOrdersDepthsAndRowDirection) {
    Image image(3, 2);
    for (std::size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = static_cast<float>(i) / 23.0f;
    {
        Frame f(3, 2, false, ChannelOrder::argb, 4);
        f.set(image);
        const auto* bytes = static_cast<const std::uint8_t*>(f.layer().data);
        // First pixel (r, g, b, a) = (0, 1, 2, 3)/23 stored as A, R, G, B.
        EXPECT_EQ(bytes[0], std::lround(3 / 23.0 * 255));
        EXPECT_EQ(bytes[1], 0);
        EXPECT_EQ(bytes[2], std::lround(1 / 23.0 * 255));
        EXPECT_EQ(f.layer().row_bytes, 16);
    }
    {
        Frame f(3, 2, true, ChannelOrder::bgra, 16, true);
        f.set(image);
        EXPECT_EQ(f.layer().row_bytes, -64);
        EXPECT_EQ(f.layer().world_flags, PF_WorldFlag_FLOAT);
        // The top row is stored last: the record points at it.
        const auto* top = static_cast<const float*>(f.layer().data);
        EXPECT_FLOAT_EQ(top[0], image.pixel(0, 0)[2]);
        const auto* bottom = reinterpret_cast<const float*>(static_cast<const std::byte*>(f.layer().data) - 64);
        EXPECT_FLOAT_EQ(bottom[0], image.pixel(0, 1)[2]);
        EXPECT_EQ(f.get().rgba, image.rgba);
    }
}

// Frames start on a page as hosts allocate them, whichever way up their rows
// lie, unless asked to start off one; the pixels read back the same.
TEST(RenderFrames, MemoryStartsOnAPageUnlessPlacedOffOne) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    Image image(37, 5);
    for (std::size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = static_cast<float>(i % 11) / 10.0f;
    for (const FramePlacement placement : {FramePlacement::page, FramePlacement::off_page}) {
        for (const bool bottom_up : {false, true}) {
            set_frame_placement(placement);
            Frame f(image.width, image.height, true, ChannelOrder::argb, 8, bottom_up);
            set_frame_placement(FramePlacement::page);
            f.fill_padding(0x5A);
            f.set(image);
            const auto* first = static_cast<const std::byte*>(f.layer().data) +
                                (bottom_up ? std::ptrdiff_t(image.height - 1) * f.layer().row_bytes : 0);
            const auto at = reinterpret_cast<std::uintptr_t>(first);
            if (placement == FramePlacement::page) EXPECT_EQ(at % page, 0u) << bottom_up;
            else EXPECT_EQ(at % page, 16u) << bottom_up;
            EXPECT_EQ(f.get().rgba, image.rgba);
            EXPECT_TRUE(f.padding_holds(0x5A));
        }
    }
}

// Writing from an image handed over gives the same file and lets the pixels go.
TEST(RenderImageFiles, AnImageHandedOverIsWrittenTheSameAndLetGo) {
    Scratch scratch;
    Image image(6, 4);
    for (std::size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = static_cast<float>(i % 13) / 4.0f;
    for (const char* name : {"h.tif", "h.exr", "h.png"}) {
        for (const bool as_float : {false, true}) {
            if (!as_float && std::string(name) == "h.exr") continue;  // OpenEXR holds floats only
            write_image(scratch.file(std::string("kept-") + name), image, as_float);
            Image handed = image;
            write_image(scratch.file(std::string("handed-") + name), std::move(handed), as_float);
            EXPECT_TRUE(handed.rgba.empty()) << name;
            EXPECT_EQ(read_image(scratch.file(std::string("kept-") + name)).rgba,
                      read_image(scratch.file(std::string("handed-") + name)).rgba)
                << name << (as_float ? " float" : " 8-bit");
        }
    }
}

// An OpenEXR file of `width` x 16 pixels in one ZIP chunk: a Y channel and
// `channels` - 1 more float channels, all zeros.
std::string exr_zip_bomb(std::int32_t width, int channels) {
    std::string e = exr_header(width, 16, channels, 2, 3);
    e.pop_back();  // the header goes on
    const std::string box = le_or_be(0, 4, false) + le_or_be(0, 4, false) +
                            le_or_be(static_cast<std::uint32_t>(width - 1), 4, false) + le_or_be(15, 4, false);
    e += exr_attribute("displayWindow", "box2i", 16, box) + exr_attribute("lineOrder", "lineOrder", 1, std::string(1, '\0')) +
         exr_attribute("pixelAspectRatio", "float", 4, le_or_be(0x3f800000, 4, false)) +
         exr_attribute("screenWindowCenter", "v2f", 8, std::string(8, '\0')) +
         exr_attribute("screenWindowWidth", "float", 4, le_or_be(0x3f800000, 4, false)) + '\0';
    // ZIP's predictor turns a first 0 and then 128s back into zeros.
    const std::string chunk = deflated(std::uint64_t{16} * static_cast<std::uint64_t>(width) * 4 * channels, 0, '\x80');
    e += le_or_be(e.size() + 8, 8, false);
    return e + le_or_be(0, 4, false) + le_or_be(chunk.size(), 4, false) + chunk;
}

// A TIFF of `width` x `length` 8-bit RGBA pixels in one Deflate tile of
// `tile_width` x `tile_length`, of zeros, padded to a thousandth of the
// tile's bytes (the decoder refuses more compressed ones).
std::string tiff_tile_bomb(std::uint32_t width, std::uint32_t length, std::uint32_t tile_width, std::uint32_t tile_length) {
    const std::uint64_t raw = std::uint64_t{tile_width} * tile_length * 4;
    std::string data = deflated(raw, 0, 0);
    data.resize(std::max<std::size_t>(data.size(), raw / 1000 + 4096), '\0');
    auto tags = tiled(tiff_tags(width, length, 4, 8), tile_width, tile_length);
    for (auto& [tag, value] : tags) {
        if (tag == 324) value = 8;
        if (tag == 325) value = static_cast<std::uint32_t>(data.size());
    }
    tags.push_back({338, 2});
    // The directory goes after the data.
    std::string directory = tiff_header(tags);
    const std::uint32_t at = 8 + static_cast<std::uint32_t>(data.size()) + (data.size() % 2);
    // Offsets in the directory (BitsPerSample's values) move by `at` - 8.
    std::uint16_t count = 0;
    std::memcpy(&count, &directory[8], 2);
    for (std::uint16_t i = 0; i < count; ++i) {
        char* e = &directory[10 + 12 * i];
        std::uint16_t tag = 0;
        std::uint32_t values = 0, offset = 0;
        std::memcpy(&tag, e, 2);
        std::memcpy(&values, e + 4, 4);
        std::memcpy(&offset, e + 8, 4);
        if (tag == 258 && values > 2) offset += at - 8, std::memcpy(e + 8, &offset, 4);
    }
    return "II" + le_or_be(42, 2, false) + le_or_be(at, 4, false) + data + std::string(data.size() % 2, '\0') +
           directory.substr(8);
}

// The program itself, on a scratch copy of the demo installation.
class RenderProgram : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy(fs::path(VELMORA_BINARY_DIR) / "demo", scratch.dir / "root", fs::copy_options::recursive);
    }
    // `env`: more assignments for the program; `seconds`: when not 0, the
    // program is killed after that long.
    int run(const std::string& args, std::string* output = nullptr, const std::string& env = {}, int seconds = 0) {
        const std::string log = scratch.file("run.log");
        const std::string command = "VELMORA_ROOT='" + (scratch.dir / "root").string() + "' HOME=/tester " + env + " " +
                                    (seconds ? "timeout -s KILL " + std::to_string(seconds) + " " : std::string()) +
                                    "'" + VELMORA_HOST_PROGRAM + "' " + args + " > '" + log + "' 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        if (output) *output = text.str();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The program run with exactly `environment` and these arguments, killed
    // after `seconds`.
    launched launch(const std::vector<std::string>& args, const std::vector<std::string>& environment, int seconds = 120) {
        return velmora_test::launch_watched(scratch.file("launch.log"), args, environment, seconds);
    }
    // The environment `run` gives the program.
    std::vector<std::string> program_environment() const { return velmora_test::program_environment_in(scratch.dir / "root"); }
    Scratch scratch;
};

TEST_F(RenderProgram, RendersTheDemoChartAndRefusesBadSettings) {
    const std::string chart = std::string(VELMORA_BINARY_DIR) + "/demo-frames/chart_slog3.tif";
    const std::string settings =
        scratch.file("s.ini", "source = Sony FX6 S-Log3 / S-Gamut3.Cine\ntarget = ARRI ALEXA Mini LogC3 / Wide Gamut 3\n"
                              "[grade]\nexposure = 2\n");
    std::string out;
    for (const char* host : {"ae", "premiere"}) {
        const std::string result = scratch.file(std::string("out_") + host + ".exr");
        ASSERT_EQ(run("render --in '" + chart + "' --out '" + result + "' --settings '" + settings + "' --host " + host,
                      &out),
                  0)
            << out;
        const Image in = read_image(chart), rendered = read_image(result);
        ASSERT_EQ(rendered.width, in.width);
        double moved = 0;
        for (std::size_t i = 0; i < in.rgba.size(); ++i) moved = std::max(moved, double(std::fabs(rendered.rgba[i] - in.rgba[i])));
        EXPECT_GT(moved, 0.05) << host;
    }
    // Each refused value names its parameter: by its declared name, or by
    // its settings key when the parameter is declared without one.
    const struct {
        const char* settings;
        const char* says;
    } bad[] = {
        {"[grade]\nexposure = 9\n", "velmora-host render: Exposure takes -4 to 4, not 9\n"},
        {"[options]\nworking_color_space = 4\n", "velmora-host render: Working Color Space takes a choice from 1 to 3, not 4\n"},
        {"[options]\nfalse_color_mode = 5\n", "velmora-host render: false_color_mode takes a choice from 1 to 4, not 5\n"},
        {"[options]\nfalse_color_mode = 1.5\n", "velmora-host render: false_color_mode takes a choice from 1 to 4, not 1.5\n"},
        {"[options]\nfalse_colors = 2\n", "velmora-host render: False Colors is on or off, not 2\n"},
    };
    for (const auto& b : bad) {
        EXPECT_EQ(run("render --in '" + chart + "' --out '" + scratch.file("x.png") + "' --settings '" +
                          scratch.file("bad.ini", std::string("source = 10\n") + b.settings) + "'",
                      &out),
                  1)
            << b.settings;
        EXPECT_NE(out.find(b.says), std::string::npos) << out;
    }
    EXPECT_EQ(run("render --in '" + chart + "' --out '" + scratch.file("y.png") + "' --settings '" +
                      scratch.file("who.ini", "source = Venice\n") + "'",
                  &out),
              1);
    EXPECT_NE(out.find("No listed profile is named \"Venice\""), std::string::npos) << out;
    EXPECT_EQ(run("render --in nowhere.png --out x.png", &out), 1);
    EXPECT_EQ(run("render --out x.png", &out), 2);
}

// A camera pack that is not a readable pack fails the command, with the
// plug-in's reason in words.
TEST_F(RenderProgram, ABrokenCameraPackIsReportedForWhatItIs) {
    const std::string chart = std::string(VELMORA_BINARY_DIR) + "/demo-frames/chart_slog3.tif";
    const std::string settings = scratch.file("s.ini", "source = 10\ntarget = 20\n");
    const fs::path pack = scratch.dir / "root/Library/Application Support/Velmora/VLProfiles/SonyFX6_SLog3/SonyFX6_SLog3.pack";
    const struct {
        const char* what;
        std::function<void()> make;
        const char* reason;
    } cases[] = {
        {"folder", [&] { fs::create_directory(pack); }, "Camera pack is a folder, not a file."},
        {"fifo", [&] { ::mkfifo(pack.c_str(), 0644); }, "Camera pack is a FIFO (named pipe), not a file."},
        {"oversized", [&] { std::ofstream(pack).close(); fs::resize_file(pack, std::uintmax_t{1} << 30); },
         "Camera pack is too large: 1073741824 bytes"},
    };
    std::string out;
    for (const auto& c : cases) {
        fs::remove_all(pack);
        c.make();
        EXPECT_EQ(run("render --in '" + chart + "' --out '" + scratch.file("o.png") + "' --settings '" + settings + "'", &out),
                  1)
            << c.what << ": " << out;
        EXPECT_NE(out.find("plug-in: [ERR]"), std::string::npos) << out;
        EXPECT_NE(out.find(c.reason), std::string::npos) << out;
        EXPECT_EQ(out.find("Path not found"), std::string::npos) << out;
    }
}

// Without a camera list the command says so, and how the root is chosen.
TEST_F(RenderProgram, AMissingCameraListIsExplained) {
    for (const auto& e : fs::directory_iterator(scratch.dir / "root/Library/Application Support/Velmora/Resources"))
        if (e.path().extension() == ".xml") fs::remove(e.path());
    const std::string chart = std::string(VELMORA_BINARY_DIR) + "/demo-frames/chart_slog3.tif";
    std::string out;
    EXPECT_EQ(run("render --in '" + chart + "' --out '" + scratch.file("o.png") + "'", &out), 1);
    EXPECT_NE(out.find("No camera list (vlCameraList_v<N>.xml) in " + (scratch.dir / "root").string()), std::string::npos)
        << out;
    EXPECT_NE(out.find("VELMORA_ROOT names (now \"" + (scratch.dir / "root").string() + "\")"), std::string::npos) << out;
    EXPECT_EQ(run("describe", &out), 1);
    EXPECT_NE(out.find("The plug-in's setup failed (error "), std::string::npos) << out;
    EXPECT_NE(out.find("No camera list"), std::string::npos) << out;
}

TEST_F(RenderProgram, HelpExitsCleanlyAndSizesOutsideTheOfferAreNamed) {
    std::string out;
    for (const char* args : {"", "--help", "-h"}) {
        EXPECT_EQ(run(args, &out), 0) << args;
        EXPECT_EQ(out.rfind("usage: velmora-host COMMAND", 0), 0u) << out;
        EXPECT_NE(out.find("velmora-host export-lut --size"), std::string::npos) << out;
    }
    for (const char* command : {"describe", "lifecycle", "about", "render", "chart", "export-lut", "params-ui"}) {
        EXPECT_EQ(run(std::string(command) + " --help", &out), 0) << command;
        EXPECT_EQ(out.rfind(std::string("usage: velmora-host ") + command, 0), 0u) << out;
        EXPECT_EQ(run(std::string(command) + " --no-such-option", &out), 2) << command;
    }
    EXPECT_EQ(run("no-such-command", &out), 2);
    for (const char* size : {"1000", "18", "99999999999999999999", "abc"}) {
        EXPECT_EQ(run(std::string("export-lut --size ") + size + " --save-as '" + scratch.file("x.cube") + "'", &out), 2);
        EXPECT_NE(out.find(std::string("The size ") + size + " is not one of the offered sizes (16, 17, 32, 33, 64 or 65)"),
                  std::string::npos)
            << out;
    }
}

// A link at the output path is replaced by the new file in both commands
// that write one; its target is left alone.
TEST_F(RenderProgram, ALinkAtTheOutputIsReplacedByBothWritingCommands) {
    const std::string chart = std::string(VELMORA_BINARY_DIR) + "/demo-frames/chart_slog3.tif";
    const std::string victim = scratch.file("victim.txt", "victim");
    std::string out;
    for (const std::string& args : {"render --in '" + chart + "' --out '" + (scratch.dir / "o.png").string() + "'",
                                    "export-lut --size 16 --save-as '" + (scratch.dir / "o.cube").string() + "'"}) {
        const fs::path link = scratch.dir / (args[0] == 'r' ? "o.png" : "o.cube");
        fs::create_symlink(victim, link);
        EXPECT_EQ(run(args, &out), 0) << out;
        EXPECT_FALSE(fs::is_symlink(link)) << args;
        EXPECT_GT(fs::file_size(link), 16u) << args;
        std::ifstream kept(victim);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "victim") << args;
    }
}

TEST_F(RenderProgram, ChartIsTheCameraEncodingOfItsPatches) {
    const std::string file = scratch.file("c.tif");
    ASSERT_EQ(run("chart --camera 'ARRI ALEXA Mini LogC3 / Wide Gamut 3' --patch 3 --out '" + file + "'"), 0);
    const Image chart = read_image(file);
    EXPECT_EQ(chart.width, chart_columns * 3);
    EXPECT_EQ(chart.height, chart_rows * 3);
    // Middle grey (row 0, column 5) in LogC3 (EI 800) is 0.391 by its published curve.
    EXPECT_NEAR(chart.pixel(5 * 3 + 1, 1)[1], 0.391, 2e-3);
    EXPECT_EQ(run("chart --camera Venice --out '" + file + "'"), 1);
}

// The environment's own values for the image library's limits give way to
// the host's: a user's smaller limit does not refuse the demo chart.
TEST_F(RenderProgram, TheImageLibraryTakesTheHostsLimitsWhateverTheEnvironmentSays) {
    const std::string chart = std::string(VELMORA_BINARY_DIR) + "/demo-frames/chart_slog3.tif";
    std::string out;
    EXPECT_EQ(run("render --in '" + chart + "' --out '" + scratch.file("o.png") + "'", &out,
                  "OPENCV_IO_MAX_IMAGE_PIXELS=1 OPENCV_IO_MAX_IMAGE_WIDTH=1 OPENCV_IO_MAX_IMAGE_HEIGHT=1"),
              0)
        << out;
}

// A value the image library cannot read as its limit ended every command,
// help too, as the library was loaded (SIGABRT); the host's own limits take
// its place. A count of encoder parameters it cannot read is dropped, in words.
// One case for each of the image library's limits, so that each stays short
// on a slow machine. The chart is a PNG, which the image library decodes.
class UnreadableImageLibraryLimit : public RenderProgram, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnreadableImageLibraryLimit, GivesWayToTheHosts) {
    const std::string chart = std::string(VELMORA_BINARY_DIR) + "/demo-frames/chart_slog3.png";
    const char* name = GetParam();
    std::string out;
    for (const char* value : {"abc", "", " 35389440", "99999999999999999999", "35389440x"}) {
        const std::string env = std::string(name) + "='" + value + "'";
        EXPECT_EQ(run("--help", &out, env), 0) << env << ": " << out;
        EXPECT_EQ(out.rfind("usage: velmora-host COMMAND", 0), 0u) << env << ": " << out;
        EXPECT_EQ(run("render --in '" + chart + "' --out '" + scratch.file("o.png") + "'", &out, env), 0)
            << env << ": " << out;
        EXPECT_EQ(out.find("velmora-host render: wrote "), 0u) << env << ": " << out;
    }
}

INSTANTIATE_TEST_SUITE_P(RenderProgram, UnreadableImageLibraryLimit,
                         ::testing::Values("OPENCV_IO_MAX_IMAGE_PIXELS", "OPENCV_IO_MAX_IMAGE_WIDTH",
                                           "OPENCV_IO_MAX_IMAGE_HEIGHT"),
                         [](const auto& info) { return std::string(info.param).substr(std::strlen("OPENCV_IO_")); });

TEST_F(RenderProgram, AnUnreadableImageLibrarySettingIsLeftOutInOneLine) {
    const std::string chart = std::string(VELMORA_BINARY_DIR) + "/demo-frames/chart_slog3.png";
    std::string out;
    for (const char* value : {"abc", "35389440x"}) {
        const std::string env = std::string("OPENCV_IO_MAX_IMAGE_PARAMS='") + value + "'";
        EXPECT_EQ(run("render --in '" + chart + "' --out '" + scratch.file("o.png") + "'", &out, env), 0) << env << ": " << out;
        EXPECT_NE(out.find(std::string("velmora-host: OPENCV_IO_MAX_IMAGE_PARAMS (\"") + value +
                           "\") is not a number the image library reads; its default holds\n"),
                  std::string::npos)
            << out;
    }
}

// Small files that decoded to gigabytes: a frame of 8192 x 16 pixels in
// 2000 float channels (a Y and 1999 more), and one channel past what a
// chunk may hold, and a 16 x 16 TIFF in one Deflate tile of 16384 x 16368. Each is refused in words before it is decoded, and the
// command's peak memory stays below that of rendering a plain 16 x 16 TIFF.
TEST_F(RenderProgram, CraftedFilesAreRefusedBeforeTheyDecodeAtTheCostOfAPlainOne) {
    const std::string plain = scratch.file("plain.tif");
    std::ofstream(plain, std::ios::binary) << tiff_tile_bomb(16, 16, 16, 16);
    const launched base = launch({"render", "--in", plain, "--out", scratch.file("plain.png")}, program_environment());
    ASSERT_EQ(base.status, 0) << base.output;
    const struct {
        const char* name;
        std::function<std::string()> bytes;
        const char* says;
    } cases[] = {
        {"channels_2000.exr", [] { return exr_zip_bomb(8192, 2000); },
         "decoding it takes 1048576000 bytes at once (2000 channels of 8192 pixels, 16 lines a chunk), more than the "
         "566231040 bytes the largest frame takes (8192x4320, four float channels)"},
        {"channels_1081.exr", [] { return exr_zip_bomb(8192, 1081); },
         "decoding it takes 566755328 bytes at once (1081 channels of 8192 pixels, 16 lines a chunk), more than the "
         "566231040 bytes"},
        {"tile.tif", [] { return tiff_tile_bomb(16, 16, 16384, 16368); },
         "decoding it takes 1072693248 bytes at once (tiles of 16384x16368 pixels, 4 bytes a pixel), more than the "
         "566231040 bytes"},
    };
    for (const auto& c : cases) {
        const std::string path = scratch.file(c.name);
        {
            const std::string bytes = c.bytes();
            EXPECT_LT(bytes.size(), 1u << 21) << c.name << " is a small file";
            std::ofstream(path, std::ios::binary) << bytes;
        }
        const launched r = launch({"render", "--in", path, "--out", scratch.file("out.exr")}, program_environment());
        std::printf("%s: status %d, peak %ld KiB (a plain 16x16 TIFF: %ld KiB)\n", c.name, r.status, r.peak_kib,
                    base.peak_kib);
        EXPECT_FALSE(r.killed) << c.name;
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.output;
        EXPECT_NE(r.output.find("velmora-host render: Cannot read image " + path + ": " + c.says), std::string::npos)
            << r.output;
        EXPECT_LE(r.peak_kib, base.peak_kib) << c.name;
    }
}

// An environment near the system's limit for a program's arguments and
// environment: the host's limits, had they to be added by starting the
// program again, would not fit. They are in place all the same: the
// command renders, without a word about the image library's own limits.
TEST_F(RenderProgram, AnEnvironmentNearTheSystemsLimitStillHasTheHostsLimits) {
    const std::string chart = std::string(VELMORA_BINARY_DIR) + "/demo-frames/chart_slog3.tif";
    const std::vector<std::string> args{"render", "--in", chart, "--out", scratch.file("near.png")};
    rlimit stack{};
    ASSERT_EQ(::getrlimit(RLIMIT_STACK, &stack), 0);
    // What execve takes: a quarter of the stack limit (at most 6 MiB, at
    // least 128 KiB) for the strings, the program's name included, and a
    // pointer to each argument and variable.
    const std::uint64_t quarter = stack.rlim_cur == RLIM_INFINITY ? std::uint64_t{6} << 20 : stack.rlim_cur / 4;
    const std::uint64_t limit = std::max<std::uint64_t>(std::min<std::uint64_t>(quarter, std::uint64_t{6} << 20), 128 << 10);
    std::vector<std::string> environment = program_environment();
    const auto used = [&] {
        std::uint64_t n = std::strlen(VELMORA_HOST_PROGRAM) + 1 + (std::strlen(VELMORA_HOST_PROGRAM) + 1);
        for (const auto& a : args) n += a.size() + 1 + 8;
        for (const auto& e : environment) n += e.size() + 1 + 8;
        return n + 8;
    };
    // 40 bytes to spare: the three limits take about 126.
    for (int i = 0; used() + 40 < limit; ++i) {
        const std::string name = "VELMORA_PAD_" + std::to_string(i) + "=";
        const std::uint64_t room = limit - 40 - used() - 8 - 1;
        if (room <= name.size()) break;
        environment.push_back(name + std::string(std::min<std::uint64_t>(room - name.size(), 120000), 'p'));
    }
    const launched r = launch(args, environment);
    ASSERT_EQ(r.output.find("execve:"), std::string::npos) << "the environment does not fit at all: " << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("the image library keeps its own size limits"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("velmora-host render: wrote "), 0u) << r.output;
}

// A setting of the image library it cannot read ended the program as the
// library was loaded (status 134), help too. It is left out before the
// library loads, in one line naming it; the library's default holds.
TEST_F(RenderProgram, UnreadableImageLibrarySettingsAreLeftOutBeforeItLoads) {
    const std::string chart = std::string(VELMORA_BINARY_DIR) + "/demo-frames/chart_slog3.tif";
    std::vector<std::pair<std::string, std::string>> all;
    const std::vector<std::string> truths{"junk", "", "yes", "2", " 1"}, numbers{"junk", "", "12xyz", "-1", "1 KB"};
    for (std::size_t i = 0; i < library_truth_settings().size(); ++i)
        all.emplace_back(library_truth_settings()[i], truths[i % truths.size()]);
    for (std::size_t i = 0; i < library_number_settings().size(); ++i)
        all.emplace_back(library_number_settings()[i], numbers[i % numbers.size()]);
    const auto line_of = [](const std::string& name, const std::string& value) {
        return "velmora-host: " + name + " (\"" + value + "\") is not ";
    };
    for (const auto& [name, value] : all) {
        std::vector<std::string> environment = program_environment();
        environment.push_back(name + "=junk");
        const launched r = launch({"--help"}, environment, 60);
        EXPECT_EQ(r.status, 0) << name << ": " << r.output;
        EXPECT_NE(r.output.find("usage: velmora-host COMMAND"), std::string::npos) << name << ": " << r.output;
        EXPECT_EQ(r.output.rfind(line_of(name, "junk"), 0), 0u) << name << ": " << r.output;
    }
    // All at once, through a render to OpenEXR and back.
    std::vector<std::string> environment = program_environment();
    for (const auto& [name, value] : all) environment.push_back(name + "=" + value);
    const std::string exr = scratch.file("all.exr");
    for (const auto& args : {std::vector<std::string>{"render", "--in", chart, "--out", exr},
                             std::vector<std::string>{"render", "--in", exr, "--out", scratch.file("back.tif")}}) {
        const launched r = launch(args, environment);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("velmora-host render: wrote "), std::string::npos) << r.output;
        for (const auto& [name, value] : all) {
            const std::string line = line_of(name, value);
            const auto at = r.output.find(line);
            EXPECT_NE(at, std::string::npos) << name << ": " << r.output;
            EXPECT_EQ(r.output.find(line, at + 1), std::string::npos) << name << " is named once";
            EXPECT_NE(r.output.find("; its default holds\n", at), std::string::npos) << r.output;
        }
    }
    // Values it reads are kept, without a word.
    environment = program_environment();
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"OPENCV_TRACE", "0"}, {"OPENCV_DUMP_ERRORS", "FALSE"}, {"OPENCV_IO_ENABLE_OPENEXR", "True"},
             {"OPENCV_TRACE_MAX_CHILDREN", "10KB"}, {"OPENCV_IMGCODECS_WEBP_MAX_FILE_SIZE", "18446744073709551615"}})
        environment.push_back(name + "=" + value);
    const launched r = launch({"render", "--in", chart, "--out", scratch.file("kept.exr")}, environment);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("velmora-host render: wrote "), 0u) << r.output;
}

// A FIFO as the settings file is refused at once instead of waiting for a
// writer; a settings error shows a number shortly and a name whole; an
// 8-bit input rendered to OpenEXR is written as a float OpenEXR.
TEST_F(RenderProgram, SettingsThatAreNoFileOrHoldOddTextAreRefusedInFewWords) {
    const std::string chart = std::string(VELMORA_BINARY_DIR) + "/demo-frames/chart_slog3.png";
    const std::string fifo = (scratch.dir / "settings.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string out;
    // Without the refusal the command would wait for ever: it is killed.
    EXPECT_EQ(run("render --in '" + chart + "' --out '" + scratch.file("o.png") + "' --settings '" + fifo + "'", &out,
                  "", 60),
              1)
        << out;
    EXPECT_NE(out.find("Settings " + fifo + ": not a regular file"), std::string::npos) << out;
    for (const std::string& args : {"ui --param 1 --out '" + scratch.file("u.png") + "' --settings '" + fifo + "'",
                                    "export-lut --size 16 --save-as '" + scratch.file("l.cube") + "' --params '" + fifo + "'"}) {
        EXPECT_EQ(run(args, &out, "", 60), 1) << args << ": " << out;
        EXPECT_NE(out.find("not a regular file"), std::string::npos) << out;
    }

    const std::string huge = scratch.file("huge.ini", "source = 10\n[grade]\nexposure = 1e300\n");
    EXPECT_EQ(run("render --in '" + chart + "' --out '" + scratch.file("o.png") + "' --settings '" + huge + "'", &out), 1);
    EXPECT_NE(out.find(", not 1e+300"), std::string::npos) << out;
    EXPECT_LT(out.size(), 400u) << out;

    const std::string nul = scratch.file("nul.ini");
    std::ofstream(nul, std::ios::binary) << std::string("[grade]\nexpo\0sure = 1\n", 22);
    EXPECT_EQ(run("render --in '" + chart + "' --out '" + scratch.file("o.png") + "' --settings '" + nul + "'", &out), 1);
    EXPECT_NE(out.find("unknown grade value expo\\x00sure"), std::string::npos) << out;
    const std::string nul_name = scratch.file("nul_name.ini");
    std::ofstream(nul_name, std::ios::binary) << std::string("source = Ven\0ice\n", 17);
    EXPECT_EQ(run("render --in '" + chart + "' --out '" + scratch.file("o.png") + "' --settings '" + nul_name + "'", &out), 1);
    EXPECT_NE(out.find("No listed profile is named \"Ven\\x00ice\""), std::string::npos) << out;

    // An 8-bit input to OpenEXR: written with float channels.
    const std::string exr = scratch.file("eight.exr");
    ASSERT_EQ(run("render --in '" + chart + "' --out '" + exr + "'", &out), 0) << out;
    bool deep = false;
    const Image written = read_image(exr, &deep), input = read_image(chart);
    EXPECT_TRUE(deep);
    ASSERT_EQ(written.width, input.width);
    ASSERT_EQ(written.height, input.height);
}

// OpenEXR and TIFF files written by their own libraries, as renderers and
// libtiff's tools write them, at the edge of what a decode may hold.

// What a pattern channel holds at (x, y): blocks of 8 pixels, each value
// exact in a half; the decoder's kept channels R, G, B and A hold it, every
// other channel a constant.
float pattern_value(const std::string& channel, int x, int y) {
    const float v = static_cast<float>(((x >> 3) & 15) * 16 + ((y >> 3) & 15)) / 256.0f;
    if (channel == "R") return v;
    if (channel == "G") return 1.0f - v;
    if (channel == "B") return v / 2;
    if (channel == "A") return 1.0f;
    return 0.25f;
}

struct exr_part_spec {
    std::vector<std::pair<std::string, Imf::PixelType>> channels;
    Imf::Compression compression;
    int tile = 0;  // 0: scan lines
};

// R, G, B and A of `type`, and `more` float channels ("pass0"...).
std::vector<std::pair<std::string, Imf::PixelType>> rgba_passes(Imf::PixelType type, int more) {
    std::vector<std::pair<std::string, Imf::PixelType>> c{{"R", type}, {"G", type}, {"B", type}, {"A", type}};
    for (int i = 0; i < more; ++i) c.emplace_back("pass" + std::to_string(i), type);
    return c;
}

// Writes an OpenEXR file of `width` x `height` pixels in these parts (one
// part: a single-part file), a band of lines or a row of tiles at a time.
void write_exr(const std::string& path, int width, int height, const std::vector<exr_part_spec>& parts) {
    std::vector<Imf::Header> headers;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        Imf::Header h(width, height);
        h.compression() = parts[i].compression;
        h.zipCompressionLevel() = 1;  // the fastest: what the files hold matters, not their size
        for (const auto& [name, type] : parts[i].channels) h.channels().insert(name, Imf::Channel(type));
        if (parts[i].tile) h.setTileDescription(Imf::TileDescription(parts[i].tile, parts[i].tile, Imf::ONE_LEVEL));
        if (parts.size() > 1) {
            h.setName("part" + std::to_string(i));
            h.setType(parts[i].tile ? Imf::TILEDIMAGE : Imf::SCANLINEIMAGE);
        }
        headers.push_back(h);
    }
    const auto write_part = [&](const exr_part_spec& part, auto&& set_frame_buffer, auto&& write_band) {
        const int band = part.tile ? part.tile : 64;
        // A band of each kept channel, and one of each type shared by the
        // constant ones.
        const std::size_t band_samples = static_cast<std::size_t>(width) * band;
        std::vector<std::vector<float>> kept(part.channels.size());
        std::vector<std::vector<half>> kept_halves(part.channels.size());
        const std::vector<float> constant(band_samples, pattern_value("", 0, 0));
        const std::vector<half> constant_halves(band_samples, half(pattern_value("", 0, 0)));
        for (int y0 = 0; y0 < height; y0 += band) {
            const int lines = std::min(band, height - y0);
            Imf::FrameBuffer frame;
            for (std::size_t c = 0; c < part.channels.size(); ++c) {
                const auto& [name, type] = part.channels[c];
                const bool is_half = type == Imf::HALF;
                const void* data = is_half ? static_cast<const void*>(constant_halves.data()) : constant.data();
                if (name == "R" || name == "G" || name == "B" || name == "A") {
                    kept[c].resize(static_cast<std::size_t>(width) * lines);
                    for (int y = 0; y < lines; ++y)
                        for (int x = 0; x < width; ++x)
                            kept[c][static_cast<std::size_t>(y) * width + x] = pattern_value(name, x, y0 + y);
                    data = kept[c].data();
                    if (is_half) {
                        kept_halves[c].assign(kept[c].begin(), kept[c].end());
                        data = kept_halves[c].data();
                    }
                }
                const std::size_t sample = is_half ? sizeof(half) : sizeof(float);
                frame.insert(name, Imf::Slice::Make(is_half ? Imf::HALF : Imf::FLOAT, data, Imath::V2i(0, y0), width, lines,
                                                    sample, sample * width));
            }
            set_frame_buffer(frame);
            write_band(y0 / band, lines);
        }
    };
    const auto write_one = [&](auto& out, const exr_part_spec& part) {
        write_part(part, [&](const Imf::FrameBuffer& f) { out.setFrameBuffer(f); },
                   [&](int row, int lines) {
                       if constexpr (std::is_same_v<std::decay_t<decltype(out)>, Imf::TiledOutputFile> ||
                                     std::is_same_v<std::decay_t<decltype(out)>, Imf::TiledOutputPart>)
                           out.writeTiles(0, out.numXTiles() - 1, row, row);
                       else
                           out.writePixels(lines);
                   });
    };
    if (parts.size() == 1) {
        if (parts[0].tile) {
            Imf::TiledOutputFile out(path.c_str(), headers[0]);
            write_one(out, parts[0]);
        } else {
            Imf::OutputFile out(path.c_str(), headers[0]);
            write_one(out, parts[0]);
        }
        return;
    }
    Imf::MultiPartOutputFile file(path.c_str(), headers.data(), static_cast<int>(headers.size()));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].tile) {
            Imf::TiledOutputPart out(file, static_cast<int>(i));
            write_one(out, parts[i]);
        } else {
            Imf::OutputPart out(file, static_cast<int>(i));
            write_one(out, parts[i]);
        }
    }
}

// OpenEXR files by the channels they hold, written by OpenEXR itself. One
// whose first part holds an R, G, B or Y of its own reads as the image
// library reads it (a colour it lacks is 0). One that holds none of them is
// refused from its header in words that say so: only layers (diffuse.R),
// an alpha, chroma without its Y, or a depth, which the library reads as
// nothing or as zeros.
TEST(RenderImageFiles, OpenExrFilesReadByTheirOwnColourChannelsOrAreRefusedInWords) {
    Scratch scratch;
    ::setenv("OPENCV_IO_ENABLE_OPENEXR", "1", 0);
    const auto of = [](const std::vector<std::string>& names, Imf::Compression compression = Imf::ZIP_COMPRESSION,
                       int tile = 0) {
        exr_part_spec part{{}, compression, tile};
        for (const auto& n : names) part.channels.emplace_back(n, Imf::HALF);
        return part;
    };
    const std::string none = "its OpenEXR channels hold no R, G, B or Y of their own";
    const std::string layers = none + ", only in layers (such as layer.R), which are not read";
    const struct {
        const char* name;
        std::vector<exr_part_spec> parts;
        const std::string* says;  // nullptr: read
    } cases[] = {
        {"layers.exr", {of({"diffuse.B", "diffuse.G", "diffuse.R"})}, &layers},
        {"stereo_tiled.exr",
         {of({"left.A", "left.B", "left.G", "left.R", "right.A", "right.B", "right.G", "right.R"}, Imf::PIZ_COMPRESSION, 32)},
         &layers},
        {"layered_grey.exr", {of({"mask.Y"})}, &layers},
        {"layers_first_part.exr", {of({"diffuse.B", "diffuse.G", "diffuse.R"}), of({"A", "B", "G", "R"})}, &layers},
        {"alpha.exr", {of({"A"})}, &none},
        {"chroma_without_y.exr", {of({"BY", "RY"})}, &none},
        {"depth.exr", {{{{"Z", Imf::FLOAT}}, Imf::ZIP_COMPRESSION}}, &none},
        {"depth_layer.exr", {of({"depth.Z"})}, &none},
        {"rgb.exr", {of({"B", "G", "R"})}, nullptr},
        {"rgba.exr", {of({"A", "B", "G", "R"}, Imf::PIZ_COMPRESSION, 16)}, nullptr},
        {"red_and_green.exr", {of({"G", "R"})}, nullptr},
        {"blue.exr", {of({"B"})}, nullptr},
        {"green_and_alpha.exr", {of({"A", "G"})}, nullptr},
        {"grey.exr", {of({"Y"})}, nullptr},
        {"grey_and_alpha.exr", {of({"A", "Y"})}, nullptr},
        {"chroma.exr", {of({"BY", "RY", "Y"})}, nullptr},
        {"rgba_and_layers.exr", {of({"A", "B", "G", "R", "diffuse.B", "diffuse.G", "diffuse.R", "mask.Y"})}, nullptr},
        {"layers_second_part.exr", {of({"A", "B", "G", "R"}), of({"diffuse.B", "diffuse.G", "diffuse.R"})}, nullptr},
    };
    for (const auto& c : cases) {
        const std::string path = scratch.file(c.name);
        write_exr(path, 24, 20, c.parts);
        const cv::Mat decoded = cv::imread(path, cv::IMREAD_UNCHANGED);
        if (c.says) {
            // The library reads no picture, or zeros where the file holds 0.25.
            if (!decoded.empty()) EXPECT_EQ(cv::countNonZero(decoded.reshape(1)), 0) << c.name;
            const std::string words = "Cannot read image " + path + ": " + *c.says;
            try {
                image_header_size(path);
                ADD_FAILURE() << c.name << ": its header was taken";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), words) << c.name;
            }
            try {
                read_image(path);
                ADD_FAILURE() << c.name << " was read";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), words) << c.name;
            }
            continue;
        }
        ASSERT_FALSE(decoded.empty()) << c.name;
        ASSERT_EQ(decoded.depth(), CV_32F) << c.name;
        const int channels = decoded.channels();
        try {
            const Image image = read_image(path);
            ASSERT_EQ(image.width, decoded.cols) << c.name;
            ASSERT_EQ(image.height, decoded.rows) << c.name;
            for (int y = 0; y < decoded.rows; ++y)
                for (int x = 0; x < decoded.cols; ++x) {
                    const float* d = decoded.ptr<float>(y) + static_cast<std::size_t>(x) * channels;
                    // The library's grey, grey and alpha, BGR or BGRA as RGBA.
                    const bool grey = channels <= 2;
                    const float expected[4] = {grey ? d[0] : d[2], grey ? d[0] : d[1], d[0],
                                               channels == 4 ? d[3] : channels == 2 ? d[1] : 1.0f};
                    for (int k = 0; k < 4; ++k)
                        ASSERT_EQ(image.pixel(x, y)[k], expected[k]) << c.name << " at " << x << "," << y << " channel " << k;
                }
        } catch (const std::runtime_error& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
    }
}

// A PNG or OpenEXR file cut short past its header is refused in words that
// say why, never the bare "Cannot read image <path>".
TEST(RenderImageFiles, FilesCutShortPastTheirHeaderAreRefusedInWords) {
    Scratch scratch;
    ::setenv("OPENCV_IO_ENABLE_OPENEXR", "1", 0);
    cv::Mat picture(64, 96, CV_8UC3);
    cv::randu(picture, 0, 256);
    const std::string png = scratch.file("whole.png"), exr = scratch.file("whole.exr");
    ASSERT_TRUE(cv::imwrite(png, picture));
    write_exr(exr, 96, 64, {{{{"B", Imf::HALF}, {"G", Imf::HALF}, {"R", Imf::HALF}}, Imf::ZIP_COMPRESSION}});
    for (const auto& [whole, keep] : {std::pair{png, 300.0}, std::pair{exr, 0.6}}) {
        std::ifstream in(whole, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string cut = whole + ".cut" + whole.substr(whole.rfind('.'));
        const std::size_t kept = keep > 1 ? static_cast<std::size_t>(keep) : static_cast<std::size_t>(bytes.size() * keep);
        ASSERT_LT(kept, bytes.size()) << whole;
        std::ofstream(cut, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(kept));
        ASSERT_NO_THROW(image_header_size(cut)) << cut << ": the cut is past the header";
        try {
            read_image(cut);
            ADD_FAILURE() << cut << " was read";
        } catch (const std::runtime_error& e) {
            const std::string words = e.what(), bare = "Cannot read image " + cut;
            EXPECT_TRUE(words.rfind(bare + ": ", 0) == 0 && words.size() > bare.size() + 2) << words;
        }
    }
}

// Runs a shell command; true when it ends with status 0.
bool shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A TIFF of `width` x `height` pixels of `channels` channels of `depth`
// (CV_8U, CV_16U or CV_32F), written by the image library (strips, samples
// together) from a pattern of its own, each channel another.
cv::Mat tiff_picture(int width, int height, int channels, int depth) {
    cv::Mat m(height, width, CV_MAKETYPE(depth, channels));
    const double top = depth == CV_8U ? 255 : depth == CV_16U ? 65535 : 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                const double v = std::fmod((x * (c + 1) + 7 * y + 13 * c) / 97.0, 1.0) * top;
                if (depth == CV_8U) m.ptr<std::uint8_t>(y)[x * channels + c] = static_cast<std::uint8_t>(v);
                else if (depth == CV_16U) m.ptr<std::uint16_t>(y)[x * channels + c] = static_cast<std::uint16_t>(v);
                else if (depth == CV_16S) m.ptr<std::int16_t>(y)[x * channels + c] = static_cast<std::int16_t>(v * 30000);
                else if (depth == CV_64F) m.ptr<double>(y)[x * channels + c] = v * 2 - 0.5;
                else m.ptr<float>(y)[x * channels + c] = static_cast<float>(v * 2 - 0.5);
            }
    return m;
}

// `picture` written by the image library as a TIFF beside `path`, then
// copied to `path` by libtiff's tiffcp with `options`.
void tiffcp(const cv::Mat& picture, const std::string& options, const std::string& path) {
    const std::string plain = path + ".plain.tif";
    ASSERT_TRUE(cv::imwrite(plain, picture)) << plain;
    ASSERT_TRUE(shell("tiffcp " + options + " '" + plain + "' '" + path + "'")) << "tiffcp " << options << " " << path;
    fs::remove(plain);
}

// `picture` (channels in the image library's order: grey, BGR or BGRA) as a
// TIFF written by libtiff, of separate planes (or with its samples together
// when not `separate`), Deflate-compressed with a predictor, in strips of 16
// rows or, when `tile` is not 0, tiles of `tile` pixels a side.
void write_libtiff(const std::string& path, const cv::Mat& picture, int tile, bool separate = true) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr) << path;
    const int n = picture.channels();
    const bool is_float = picture.depth() == CV_32F || picture.depth() == CV_64F;
    const std::size_t sample = picture.elemSize1();
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(picture.cols));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(picture.rows));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(n));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(8 * sample));
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT,
                 is_float ? SAMPLEFORMAT_IEEEFP : picture.depth() == CV_16S ? SAMPLEFORMAT_INT : SAMPLEFORMAT_UINT);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, n >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, is_float ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL);
    if (n == 4 || n == 2) {
        const std::uint16_t alpha[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, alpha);
    }
    if (tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, static_cast<std::uint32_t>(tile));
        TIFFSetField(tif, TIFFTAG_TILELENGTH, static_cast<std::uint32_t>(tile));
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16u);
    }
    // Sample s of a pixel is red, green, blue and alpha in turn. A plane
    // holds one of them (`s`); samples together, all (`s` < 0).
    const auto channel_of = [&](int s) { return n >= 3 && s < 3 ? 2 - s : s; };
    const int per_pixel = separate ? 1 : n;
    const auto copy_pixel = [&](unsigned char* to, int x, int y, int s) {
        for (int i = 0; i < per_pixel; ++i)
            std::memcpy(to + i * sample,
                        picture.ptr(y) + (static_cast<std::size_t>(x) * n + channel_of(separate ? s : i)) * sample, sample);
    };
    const std::size_t pixel = sample * per_pixel;
    for (int s = 0; s < (separate ? n : 1); ++s) {
        if (tile) {
            std::vector<unsigned char> buffer(static_cast<std::size_t>(tile) * tile * pixel, 0);
            for (int ty = 0; ty < picture.rows; ty += tile)
                for (int tx = 0; tx < picture.cols; tx += tile) {
                    for (int y = ty; y < std::min(ty + tile, picture.rows); ++y)
                        for (int x = tx; x < std::min(tx + tile, picture.cols); ++x)
                            copy_pixel(&buffer[(static_cast<std::size_t>(y - ty) * tile + (x - tx)) * pixel], x, y, s);
                    ASSERT_GE(TIFFWriteTile(tif, buffer.data(), tx, ty, 0, static_cast<std::uint16_t>(s)), 0) << path;
                }
        } else {
            std::vector<unsigned char> row(static_cast<std::size_t>(picture.cols) * pixel);
            for (int y = 0; y < picture.rows; ++y) {
                for (int x = 0; x < picture.cols; ++x) copy_pixel(&row[static_cast<std::size_t>(x) * pixel], x, y, s);
                ASSERT_EQ(TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), static_cast<std::uint16_t>(s)), 1)
                    << path;
            }
        }
    }
    TIFFClose(tif);
}

// TIFFs of separate planes (planar configuration 2), written by libtiff in
// strips and in tiles, read as the same picture written with its samples
// together (grey and alpha too); layouts past those read are refused in
// words that name them.
TEST(RenderImageFiles, SeparatePlanesReadAsTheSamePictureWrittenTogether) {
    Scratch scratch;
    const struct {
        const char* name;
        int channels, depth, tile;
    } cases[] = {
        {"rgba16", 4, CV_16U, 0},  {"rgb16_tiles", 3, CV_16U, 32}, {"grey16", 1, CV_16U, 0},
        {"rgb_float", 3, CV_32F, 0}, {"rgba_float_tiles", 4, CV_32F, 16}, {"grey_float_tiles", 1, CV_32F, 256},
        {"rgb8", 3, CV_8U, 0},     {"grey_alpha16", 2, CV_16U, 0}, {"grey_alpha_float_tiles", 2, CV_32F, 16},
    };
    for (const auto& c : cases) {
        const cv::Mat picture = tiff_picture(45, 37, c.channels, c.depth);
        const std::string together = scratch.file(std::string(c.name) + "_together.tif");
        const std::string apart = scratch.file(std::string(c.name) + "_apart.tif");
        write_libtiff(together, picture, c.tile, false);
        write_libtiff(apart, picture, c.tile);
        try {
            bool deep_together = false, deep_apart = false;
            const Image expected = read_image(together, &deep_together), read = read_image(apart, &deep_apart);
            EXPECT_EQ(read.width, 45) << c.name;
            EXPECT_EQ(read.height, 37) << c.name;
            EXPECT_EQ(deep_apart, deep_together) << c.name;
            EXPECT_EQ(read.rgba, expected.rgba) << c.name;
        } catch (const std::runtime_error& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
    }
    const struct {
        const char* name;
        int channels, depth;
        const char* says;
    } refused[] = {
        {"signed16", 3, CV_16S, "its samples lie in separate planes (planar configuration 2) as 16-bit signed integers"},
        {"double", 3, CV_64F, "its samples lie in separate planes (planar configuration 2) as 64-bit floats"},
    };
    // A plane whose compressed data is broken: the reader's words name it.
    const std::string broken = scratch.file("broken.tif");
    write_libtiff(broken, tiff_picture(64, 64, 3, CV_16U), 0);
    {
        std::fstream f(broken, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(8);
        f << std::string(256, '\xaa');
    }
    try {
        read_image(broken);
        ADD_FAILURE() << "broken.tif read";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot read image " + broken +
                                             ": its samples lie in separate planes (planar configuration 2) as 16-bit "
                                             "unsigned integers: "),
                  std::string::npos)
            << e.what();
    }
    for (const auto& r : refused) {
        const std::string path = scratch.file(std::string(r.name) + ".tif");
        write_libtiff(path, tiff_picture(20, 10, r.channels, r.depth), 0);
        try {
            read_image(path);
            ADD_FAILURE() << r.name << " read";
        } catch (const std::runtime_error& e) {
            const std::string says = "Cannot read image " + path + ": " + r.says;
            EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << r.name << ": " << e.what();
        }
    }
}

// Legitimate images at the edge of what a decode may hold, each rendered by
// the program: OpenEXR files with many channels besides the colour ones the
// decoder keeps (scan lines of each compression, tiles, several parts, the
// largest frame), and TIFF files smaller than their tiles, as libtiff's
// tiffcp writes them, and of separate planes. Each renders to a picture of
// its size; the command's peak memory is printed.
// Legitimate images at the edge of the decode bound, each its own case so
// that each stays short on a slow machine.
struct EdgeImage {
    const char* name;
    std::function<void(const std::string&)> write;
    int width, height;
};

// Named by its file in test names and failures.
void PrintTo(const EdgeImage& p, std::ostream* os) { *os << p.name; }

const EdgeImage edge_images[] = {
    {"uhd_24float_piz.exr", [](const std::string& p) { write_exr(p, 3840, 2160, {{rgba_passes(Imf::FLOAT, 20), Imf::PIZ_COMPRESSION}}); }, 3840, 2160},
    {"uhd_24float_zip.exr", [](const std::string& p) { write_exr(p, 3840, 2160, {{rgba_passes(Imf::FLOAT, 20), Imf::ZIP_COMPRESSION}}); }, 3840, 2160},
    {"uhd_24float_dwab.exr", [](const std::string& p) { write_exr(p, 3840, 2160, {{rgba_passes(Imf::FLOAT, 20), Imf::DWAB_COMPRESSION}}); }, 3840, 2160},
    {"uhd_24float_tiled64.exr", [](const std::string& p) { write_exr(p, 3840, 2160, {{rgba_passes(Imf::FLOAT, 20), Imf::ZIP_COMPRESSION, 64}}); }, 3840, 2160},
    {"uhd_24float_tiled256.exr", [](const std::string& p) { write_exr(p, 3840, 2160, {{rgba_passes(Imf::FLOAT, 20), Imf::ZIP_COMPRESSION, 256}}); }, 3840, 2160},
    {"uhd_24half_piz.exr", [](const std::string& p) { write_exr(p, 3840, 2160, {{rgba_passes(Imf::HALF, 20), Imf::PIZ_COMPRESSION}}); }, 3840, 2160},
    {"uhd_24half_zip.exr", [](const std::string& p) { write_exr(p, 3840, 2160, {{rgba_passes(Imf::HALF, 20), Imf::ZIP_COMPRESSION}}); }, 3840, 2160},
    {"uhd_24half_dwab.exr", [](const std::string& p) { write_exr(p, 3840, 2160, {{rgba_passes(Imf::HALF, 20), Imf::DWAB_COMPRESSION}}); }, 3840, 2160},
    {"uhd_24half_tiled64.exr", [](const std::string& p) { write_exr(p, 3840, 2160, {{rgba_passes(Imf::HALF, 20), Imf::ZIP_COMPRESSION, 64}}); }, 3840, 2160},
    {"uhd_24half_tiled256.exr", [](const std::string& p) { write_exr(p, 3840, 2160, {{rgba_passes(Imf::HALF, 20), Imf::ZIP_COMPRESSION, 256}}); }, 3840, 2160},
    {"uhd_multipart.exr", [](const std::string& p) {
         std::vector<std::pair<std::string, Imf::PixelType>> passes;
         for (int i = 0; i < 20; ++i) passes.emplace_back("pass" + std::to_string(i), Imf::FLOAT);
         write_exr(p, 3840, 2160, {{rgba_passes(Imf::FLOAT, 20), Imf::ZIP_COMPRESSION}, {passes, Imf::ZIP_COMPRESSION, 64}});
     }, 3840, 2160},
    {"8k_rgba_and_1float.exr", [](const std::string& p) { write_exr(p, 8192, 4320, {{rgba_passes(Imf::FLOAT, 1), Imf::ZIP_COMPRESSION}}); }, 8192, 4320},
    {"dci_36float.exr", [](const std::string& p) { write_exr(p, 4096, 2160, {{rgba_passes(Imf::FLOAT, 32), Imf::ZIP_COMPRESSION}}); }, 4096, 2160},
    {"rgba8_tiles256.tif", [](const std::string& p) { tiffcp(tiff_picture(100, 100, 4, CV_8U), "-t", p); }, 100, 100},
    {"rgba16_tiles256.tif", [](const std::string& p) { tiffcp(tiff_picture(100, 100, 4, CV_16U), "-t", p); }, 100, 100},
    {"rgba16_tiles128.tif", [](const std::string& p) { tiffcp(tiff_picture(100, 100, 4, CV_16U), "-t -w 128 -l 128", p); }, 100, 100},
    {"planar16.tif", [](const std::string& p) { write_libtiff(p, tiff_picture(100, 70, 4, CV_16U), 0); }, 100, 70},
    {"planar_float.tif", [](const std::string& p) { write_libtiff(p, tiff_picture(100, 70, 3, CV_32F), 0); }, 100, 70},
    {"planar16_tiles.tif", [](const std::string& p) { write_libtiff(p, tiff_picture(100, 70, 3, CV_16U), 256); }, 100, 70},
};

class LegitimateImageAtTheEdgeOfTheBound : public RenderProgram, public ::testing::WithParamInterface<EdgeImage> {};

TEST_P(LegitimateImageAtTheEdgeOfTheBound, Renders) {
    const EdgeImage& c = GetParam();
    const auto seconds = [](auto from, auto to) { return std::chrono::duration<double>(to - from).count(); };
    const std::string path = scratch.file(c.name);
    const auto written = std::chrono::steady_clock::now();
    c.write(path);
    const auto start = std::chrono::steady_clock::now();
    const std::string out = scratch.file("out.exr");
    // The watch is only against a hang: an 8K frame takes minutes on a busy core.
    const launched r = launch({"render", "--in", path, "--out", out}, program_environment(), 300);
    std::printf("%s: status %d, peak %ld KiB, written in %.1f s, rendered in %.1f s\n", c.name, r.status, r.peak_kib,
                seconds(written, start), seconds(start, std::chrono::steady_clock::now()));
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.output;
    if (r.status == 0) {
        EXPECT_EQ(image_header_size(out), (std::pair<std::uint64_t, std::uint64_t>(c.width, c.height))) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(RenderProgram, LegitimateImageAtTheEdgeOfTheBound, ::testing::ValuesIn(edge_images),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
