#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "platform/tests/scoped_env.h"
#include "platform/tests/scratch_folder.h"
#include "platform/user_defaults.h"

namespace {

namespace fs = std::filesystem;
using velmora::platform::user_defaults;
using velmora_test::read_file;
using velmora_test::ScopedEnv;


class UserDefaults : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_.emplace("defaults");
        root_ = scratch_->path();
        root_env_.emplace("VELMORA_ROOT", root_.string());
        home_env_.emplace("HOME", std::string("/home/tester"));
        xdg_env_.emplace("XDG_CONFIG_HOME", std::nullopt);
    }

    fs::path settings_file() const { return root_ / "home/tester/.config/Velmora/VLUtilities.conf"; }

    std::optional<velmora_test::ScratchFolder> scratch_;
    fs::path root_;
    std::optional<ScopedEnv> root_env_, home_env_, xdg_env_;
};

TEST_F(UserDefaults, ValuesAreWrittenThroughOnSynchronizeAndReadBackByAnotherProcess) {
    user_defaults writer("VLUtilities");
    EXPECT_EQ(writer.file(), settings_file());
    writer.set_integer("serverID", 2);
    writer.set_string("helper_version", "1.0.3");
    writer.set_string("odd", "a=b\\c\nsecond line");
    EXPECT_FALSE(fs::exists(settings_file()));
    EXPECT_EQ(writer.integer_for_key("serverID"), 2);
    ASSERT_TRUE(writer.synchronize());
    EXPECT_EQ(read_file(settings_file()),
              "# VLUtilities settings\nhelper_version=1.0.3\nodd=a=b\\\\c\\nsecond line\nserverID=2\n");

    user_defaults reader("VLUtilities");
    EXPECT_EQ(reader.integer_for_key("serverID"), 2);
    EXPECT_EQ(reader.string_for_key("helper_version"), "1.0.3");
    EXPECT_EQ(reader.string_for_key("odd"), "a=b\\c\nsecond line");
    EXPECT_EQ(reader.string_for_key("missing"), std::nullopt);
    for (auto const& entry : fs::directory_iterator(settings_file().parent_path()))
        EXPECT_EQ(entry.path(), settings_file()) << "left-over temporary file";
}

TEST_F(UserDefaults, SynchronizeKeepsKeysOthersWroteMeanwhile) {
    user_defaults first("VLUtilities");
    user_defaults second("VLUtilities");
    EXPECT_EQ(first.string_for_key("serverID"), std::nullopt);  // loaded before the other write
    second.set_string("helper_version", "7");
    ASSERT_TRUE(second.synchronize());
    first.set_integer("serverID", 3);
    first.remove("gone");
    ASSERT_TRUE(first.synchronize());
    user_defaults reader("VLUtilities");
    EXPECT_EQ(reader.string_for_key("helper_version"), "7");
    EXPECT_EQ(reader.integer_for_key("serverID"), 3);
}

TEST_F(UserDefaults, IntegersMustReadWhollyAsDecimal) {
    user_defaults d("VLUtilities");
    const std::pair<const char*, std::optional<long long>> cases[] = {
        {"-3", -3}, {"0", 0}, {"12x", std::nullopt}, {"", std::nullopt}, {" 4", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (auto const& [text, expected] : cases) {
        d.set_string("k", text);
        EXPECT_EQ(d.integer_for_key("k"), expected) << text;
    }
}

TEST_F(UserDefaults, BadKeysAndDomainsAreRefused) {
    user_defaults d("VLUtilities");
    for (const char* key : {"", "a=b", "a\nb", "a\rb"}) EXPECT_THROW(d.set_string(key, "x"), std::invalid_argument);
    for (const char* domain : {"", ".", "..", "a/b"}) EXPECT_THROW(user_defaults{domain}, std::invalid_argument);
}

TEST_F(UserDefaults, AFailedWriteReportsFalseAndLeavesNothingBehind) {
    fs::create_directories(settings_file().parent_path().parent_path());
    std::ofstream(settings_file().parent_path()) << "a file where the folder should be";
    user_defaults d("VLUtilities");
    d.set_integer("serverID", 1);
    EXPECT_FALSE(d.synchronize());
    EXPECT_EQ(read_file(settings_file().parent_path()), "a file where the folder should be");
}

}  // namespace
