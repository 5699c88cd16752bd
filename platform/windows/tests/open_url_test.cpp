/*
 * Runs open_url against a recording program in place of the real opener, then reads back what that
 * program was given. The fixture names the program and, through the environment, the file it
 * appends to, so a test can compare the arguments that arrived with the URLs open_url lists. These
 * settings are process-wide, so they are set afresh before each test and the opener and
 * environment are cleared after it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/windows/open_url.h"

namespace {

class OpenUrl : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::path(VELMORA_BINARY_DIR) / "test-out" / "open_url";
        std::filesystem::create_directories(dir_);
        record_ = dir_ / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".args");
        // The recorder appends, so lines left by an earlier run would otherwise be read as this
        // test's.
        std::filesystem::remove(record_);
        ::setenv("RECORD_ARGS_FILE", record_.c_str(), 1);
        ::unsetenv("RECORD_ARGS_STATUS");
        platform::set_url_opener(VELMORA_RECORD_ARGS);
        platform::clear_opened_urls();
    }
    void TearDown() override {
        platform::set_url_opener({});
        ::unsetenv("RECORD_ARGS_FILE");
        ::unsetenv("RECORD_ARGS_STATUS");
    }
    std::string recorded() const {
        std::ifstream in(record_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path dir_, record_;
};

}  // namespace

TEST_F(OpenUrl, PassesTheUrlAsOneArgumentWithoutAShell) {
    // A shell would split this at the spaces and act on &, $( ) and ;, so "argc 1" shows that it
    // arrived whole.
    const std::string url = "https://example.com/velmora-workflow?a=1&b=$(touch x);rm -rf y #frag 'q'";
    platform::open_url(url);
    platform::open_url("mailto:support@example.com");
    EXPECT_EQ(recorded(), "argc 1\n" + url + "\nargc 1\nmailto:support@example.com\n");
    EXPECT_EQ(platform::opened_urls(), (std::vector<std::string>{url, "mailto:support@example.com"}));
}

TEST_F(OpenUrl, FailuresSayFailedToOpenUrl) {
    struct Case {
        std::string url;
        std::string opener;
        const char* status;
        bool spawned;
    };
    const std::vector<Case> cases = {
        {"https://example.com", VELMORA_RECORD_ARGS, "3", true},      // the opener fails
        {"https://example.com", "/nonexistent/xdg-open", nullptr, false},  // cannot be started
        {"--help", VELMORA_RECORD_ARGS, nullptr, false},              // would be read as an option
        {"", VELMORA_RECORD_ARGS, nullptr, false},
        {"https://a\nb", VELMORA_RECORD_ARGS, nullptr, false},
    };
    for (const auto& c : cases) {
        // Removed for each case, so that the file's existence tells whether this case started the
        // recorder.
        std::filesystem::remove(record_);
        platform::set_url_opener(c.opener);
        if (c.status) ::setenv("RECORD_ARGS_STATUS", c.status, 1);
        else ::unsetenv("RECORD_ARGS_STATUS");
        try {
            platform::open_url(c.url);
            ADD_FAILURE() << c.url;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to open url");
        }
        EXPECT_EQ(std::filesystem::exists(record_), c.spawned) << c.url;
    }
    // Failed attempts are listed too: five cases, five entries.
    EXPECT_EQ(platform::opened_urls().size(), cases.size());
}
