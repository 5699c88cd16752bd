// velmora-host render and chart: settings files, profile names, image files,
// host frames, and the program run on the generated demo chart.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <functional>
#include <iterator>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "host/frames.h"
#include "host/render_chart.h"
#include "host/render_command.h"
#include "plugin/parameters.h"

namespace {

using namespace velmora::host;
namespace fs = std::filesystem;

class Scratch {
public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "velmora-render-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    std::string file(const std::string& name, const std::string& text = {}) const {
        const fs::path p = dir / name;
        if (!text.empty()) std::ofstream(p) << text;
        return p.string();
    }
    fs::path dir;
};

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
    preview += std::string("preview\0preview\0", 16) + le_or_be(100000, 4, false) + std::string(100000, 'p');
    std::ofstream(scratch.file("preview.exr"), std::ios::binary) << preview + '\0';
    EXPECT_EQ(image_header_size(scratch.file("preview.exr")), (std::pair<std::uint64_t, std::uint64_t>(16, 12)));
    std::ofstream(scratch.file("preview_twice.exr"), std::ios::binary)
        << preview + std::string("dataWindow\0box2i\0", 17) + le_or_be(16, 4, false) + std::string(16, '\0') + '\0';
    EXPECT_THROW(image_header_size(scratch.file("preview_twice.exr")), std::runtime_error);
}

// A PNG header naming `width` x `height`, with no pixel data.
std::vector<unsigned char> png_header(std::uint32_t width, std::uint32_t height) {
    std::vector<unsigned char> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (const std::uint32_t v : {width, height})
        for (int i = 3; i >= 0; --i) png.push_back(static_cast<unsigned char>(v >> (8 * i)));
    for (const unsigned char b : {8, 0, 0, 0, 0}) png.push_back(b);  // 8-bit grey
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 12; i < png.size(); ++i) {
        crc ^= png[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xffffffffu;
    for (int i = 3; i >= 0; --i) png.push_back(static_cast<unsigned char>(crc >> (8 * i)));
    png.insert(png.end(), {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xaf, 0x06, 0x1e});  // empty: where the header ends
    return png;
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
    EXPECT_EQ(run("render --in '" + chart + "' --out '" + scratch.file("x.png") + "' --settings '" +
                      scratch.file("bad.ini", "source = 10\n[grade]\nexposure = 9\n") + "'",
                  &out),
              1);
    EXPECT_NE(out.find("Exposure takes"), std::string::npos) << out;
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

}  // namespace
