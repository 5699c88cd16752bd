#pragma once

// What the helper's move tests install: camera lists and camera packs that
// read, and a fixture with the product folders in a scratch root and the
// system log recorded.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "helper_tool/tests/scratch_root.h"
#include "platform/system_log.h"
#include "tools/camera_list_writer.h"
#include "tools/demo_set.h"

namespace heron::testing {

// A camera list naming one profile of `maker`, as the plug-in reads it.
inline std::string camera_list_naming(const std::string& maker) {
    return testdata::camera_list_xml({{maker, {{"Model", {{"7", "SomePack", "Log", "Full", "SomeLog"}}}}}});
}

// A camera pack of camera `c` that loads, its tables of `lut_size` points per axis.
inline std::string camera_pack(testdata::demo::camera c, std::uint32_t lut_size) {
    const auto bytes = testdata::demo::pack_file(c, lut_size);
    return std::string(bytes.begin(), bytes.end());
}

// Moves as root into a scratch root with the product folders made, the
// system log recorded.
class moves_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "moves hand files to root and need to run as root";
        make_move_folders(root);
        platform::system_log::install_sink(&system_log);
    }
    void TearDown() override { platform::system_log::install_sink(nullptr); }

    std::string staging() const { return root / "/Library/Application Support/Velmora/Staging"; }
    std::string resources() const { return root / "/Library/Application Support/Velmora/Resources/"; }
    std::string profiles() const { return root / "/Library/Application Support/Velmora/VLProfiles"; }

    scratch_root root;
    platform::system_log::recording_sink system_log;
};

} // namespace heron::testing
