// velmora-host render and chart: settings files, profile names, image files,
// host frames, and the program run on the generated demo chart.

#include <gtest/gtest.h>

#include <cstdio>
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

// The program itself, on a scratch copy of the demo installation.
class RenderProgram : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy(fs::path(VELMORA_BINARY_DIR) / "demo", scratch.dir / "root", fs::copy_options::recursive);
    }
    int run(const std::string& args, std::string* output = nullptr) {
        const std::string log = scratch.file("run.log");
        const std::string command = "VELMORA_ROOT='" + (scratch.dir / "root").string() + "' HOME=/tester '" +
                                    VELMORA_HOST_PROGRAM + "' " + args + " > '" + log + "' 2>&1";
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

}  // namespace
