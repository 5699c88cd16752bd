// Starting the utility application from the singleton, checked by a stand-in
// program at the utility's install path that records its arguments.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/tests/scratch_dir.h"
#include "platform/system_log.h"
#include "platform/tests/scoped_env.h"
#include "platform/user_defaults.h"
#include "plugin/tests/utility_record.h"
#include "plugin/velmora.h"
#include "tools/resource_writer.h"

namespace fs = std::filesystem;
using velmora_test::ScopedEnv;

namespace {

// A root with two listed profiles (12 first, then 57; the first one's
// model name holds quotes and blanks), the interface images, and the
// stand-in's record file.
class Launch : public ::testing::Test {
protected:
    Launch() {
        const fs::path res = dir_.path() / "Library/Application Support/Velmora/Resources";
        testdata::write_file(
            (res / "vlCameraList_v3.xml").string(),
            "<manufacturers><manufacturer name=\"Arca\"><models>"
            "<model name=\"Arca &quot;One&quot;  4K\"><profiles><profile id=\"12\" pack=\"One\" name=\"Log C / Wide\""
            " range=\"Full\" delog=\"D\"/></profiles></model>"
            "<model name=\"B2\"><profiles><profile id=\"57\" pack=\"Two\" name=\"Film\" range=\"Limited\" delog=\"D\"/>"
            "</profiles></model></models></manufacturer></manufacturers>");
        testdata::write_file((res / "color_picker.bin").string(),
                             testdata::image_file(testdata::image{3, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8}}));
        testdata::write_file((res / "cpc.bin").string(), testdata::image_file(testdata::image{3, 1, 1, {9, 10, 11, 12}}));
        testdata::write_file((res / "cml.bin").string(),
                             testdata::packed_image_file(testdata::image{3, 3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}));
        testdata::write_file((res / "wm2.bin").string(),
                             testdata::packed_image_file(testdata::image{3, 1, 2, {20, 21, 22, 23, 24, 25, 26, 27}}));
        app_ = std::make_unique<Velmora>();
        utility_record::install(app_->utility_executable_path());
    }
    ~Launch() override {
        // The run's thread uses the object: it must have ended first.
        EXPECT_TRUE(idle());
    }

    bool idle() {
        return utility_record::wait_for([&] { return !app_->busy().load(); });
    }
    std::vector<utility_record::Run> runs() const { return utility_record::read(record_); }
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const auto& e : log_.entries())
            if (e.line.rfind("[ERR]", 0) == 0) out.push_back(e.line);
        return out;
    }

    scratch_dir dir_{"velmora-launch"};
    fs::path record_ = dir_.path() / "record.txt";
    ScopedEnv root_{"VELMORA_ROOT", dir_.path().string()};
    ScopedEnv home_{"HOME", "/home/tester"};
    ScopedEnv config_{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnv record_env_{"VL_STANDIN_RECORD", record_.string()};
    ScopedEnv gate_{"VL_STANDIN_GATE", (dir_.path() / "gate").string()};
    ScopedEnv exit_{"VL_STANDIN_EXIT", std::nullopt};
    platform::system_log::recording_sink log_;
    platform::system_log::scoped_sink scoped_{log_};
    std::unique_ptr<Velmora> app_;
};

}  // namespace

TEST_F(Launch, ArgumentsForOneOrTwoProfilesEachReachTheUtilityAsOneArgument) {
    const std::string twelve = "Arca \"One\"  4K - Log C / Wide";
    const struct {
        int source, target;
        std::vector<std::string> args;
    } cases[] = {
        {0, 57, {"DOWNLOAD", "57", "B2 - Film"}},
        {12, 0, {"DOWNLOAD", "12", twelve}},
        {-4, 57, {"DOWNLOAD", "57", "B2 - Film"}},
        {12, 57, {"DOWNLOAD", "12", "57", "Mutiple Profiles"}},
        {12, 12, {"DOWNLOAD", "12", "12", "Mutiple Profiles"}},
        // Nothing asked for: the target's 0 alone, named by the look-up's
        // answer for 0 (the first profile).
        {0, 0, {"DOWNLOAD", "0", twelve}},
        // An unlisted id is named after the first profile.
        {99, 0, {"DOWNLOAD", "99", twelve}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + ", " + std::to_string(c.target));
        fs::remove(record_);
        app_->launch_downloader(c.source, c.target);
        ASSERT_TRUE(idle());
        const auto r = runs();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].args, c.args);
        EXPECT_EQ(r[0].exit, "0");
    }
    EXPECT_TRUE(errors().empty());
}

TEST_F(Launch, ASecondRequestWhileARunIsUnderWayStartsNothing) {
    testdata::write_file((dir_.path() / "gate").string(), std::string("held"));
    app_->launch_downloader(12, 0);
    EXPECT_TRUE(app_->busy().load());
    ASSERT_TRUE(utility_record::wait_for([&] { return runs().size() == 1; }));
    app_->launch_downloader(0, 57);
    app_->launch_downloader(12, 57);
    EXPECT_TRUE(app_->busy().load());
    fs::remove(dir_.path() / "gate");
    ASSERT_TRUE(idle());
    auto r = runs();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].args[1], "12");
    EXPECT_EQ(r[0].exit, "0");

    // Once the utility has ended the next request starts a new run.
    app_->launch_downloader(0, 57);
    ASSERT_TRUE(idle());
    r = runs();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].args, (std::vector<std::string>{"DOWNLOAD", "57", "B2 - Film"}));
}

TEST_F(Launch, ARunThatFailsIsLoggedAndFreesTheNextRequest) {
    const fs::path exe = app_->utility_executable_path();
    const std::string contact = "\\x0aPlease contact support@brackwater.com";
    // A start that fails is answered to the caller, already logged and with
    // the flag given back; a run that ends badly only logs.
    const std::string not_started =
        "Failed to execute utility application. err = -1.\nPlease contact support@brackwater.com";
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> logged;
        std::optional<std::string> answer;
    } cases[] = {
        {"missing", [&] { fs::remove(exe); },
         {"[ERR] launch_utility_app: Cannot start " + exe.string() + ": No such file or directory",
          "[ERR] launch_downloader: Failed to execute utility application. err = -1." + contact},
         not_started},
        {"not executable", [&] { fs::permissions(exe, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace); },
         {"[ERR] launch_utility_app: Cannot start " + exe.string() + ": Permission denied",
          "[ERR] launch_downloader: Failed to execute utility application. err = -1." + contact},
         not_started},
        {"exit 3", [&] { ::setenv("VL_STANDIN_EXIT", "3", 1); },
         {"[ERR] launch_downloader: Failed to execute utility application. err = 768." + contact}, std::nullopt},
        {"signal", [&] { ::setenv("VL_STANDIN_EXIT", "signal", 1); },
         {"[ERR] launch_downloader: Failed to execute utility application. err = 15." + contact}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        fs::remove(record_);
        c.arrange();
        const std::optional<std::string> answer = app_->launch_downloader(12, 57);
        EXPECT_EQ(answer, c.answer);
        if (answer) {
            EXPECT_FALSE(app_->busy().load());
            EXPECT_EQ(errors(), c.logged);
        }
        ASSERT_TRUE(idle());
        EXPECT_EQ(errors(), c.logged);

        // The flag was given back: the next request runs.
        ::unsetenv("VL_STANDIN_EXIT");
        utility_record::install(exe);
        fs::remove(record_);
        log_.clear();
        app_->launch_downloader(0, 57);
        ASSERT_TRUE(idle());
        ASSERT_EQ(runs().size(), 1u);
        EXPECT_EQ(runs()[0].exit, "0");
        EXPECT_TRUE(errors().empty());
    }
}

// A request that cannot even be named (an empty camera list) throws before
// its run starts, starts nothing, and gives the flag back: the next request,
// for two profiles (named without a look-up), starts a run.
TEST_F(Launch, ARequestThatFailsBeforeItsRunFreesTheNextRequest) {
    testdata::write_file((dir_.path() / "Library/Application Support/Velmora/Resources/vlCameraList_v4.xml").string(),
                         "<manufacturers/>");
    app_ = std::make_unique<Velmora>();
    for (const auto& [source, target] : {std::pair{0, 57}, std::pair{12, 0}}) {
        EXPECT_THROW(app_->launch_downloader(source, target), std::out_of_range);
        EXPECT_FALSE(app_->busy().load());
    }
    EXPECT_TRUE(runs().empty());
    app_->launch_downloader(12, 57);
    ASSERT_TRUE(idle());
    const auto r = runs();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].args, (std::vector<std::string>{"DOWNLOAD", "12", "57", "Mutiple Profiles"}));
    EXPECT_EQ(r[0].exit, "0");
}

TEST_F(Launch, TheFailureNamesTheSupportAddressOfTheSettings) {
    velmora::platform::user_defaults defaults("VelmoraPP");
    defaults.set_string("support_address", "help@example.org");
    ASSERT_TRUE(defaults.synchronize());
    fs::remove(app_->utility_executable_path());
    app_->launch_downloader(12, 0);
    ASSERT_TRUE(idle());
    ASSERT_EQ(errors().size(), 2u);
    EXPECT_EQ(errors()[1],
              "[ERR] launch_downloader: Failed to execute utility application. err = -1.\\x0aPlease contact "
              "help@example.org");
}

// The plug-in's settings file goes through the same bounded reader: one it
// cannot use is named in the log, at once, and the built-in address serves.
TEST_F(Launch, ASettingsFileThePluginCannotUseLeavesTheBuiltInAddress) {
    const fs::path conf = velmora::platform::user_defaults("VelmoraPP").file();
    fs::create_directories(conf.parent_path());
    fs::remove(app_->utility_executable_path());
    const struct {
        const char* what;
        std::function<void()> make;
        std::string why;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(conf.c_str(), 0600), 0); }, "not a regular file"},
        {"a sparse file of 1 GiB", [&] {
             std::ofstream(conf) << "support_address=help@example.org\n";
             fs::resize_file(conf, std::uintmax_t{1} << 30);
         }, "1073741824 bytes, more than the 1 MiB (1048576 bytes) a settings file may hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(conf);
        c.make();
        log_.clear();
        app_->launch_downloader(12, 0);
        const bool ended = utility_record::wait_for([&] { return !app_->busy().load(); }, 5);
        if (!ended) ::close(::open(conf.c_str(), O_WRONLY | O_NONBLOCK));  // frees a reader waiting on the FIFO
        ASSERT_TRUE(ended) << "the request did not end within 5 s";
        ASSERT_EQ(errors().size(), 2u);
        EXPECT_EQ(errors()[1],
                  "[ERR] launch_downloader: Failed to execute utility application. err = -1.\\x0aPlease contact "
                  "support@brackwater.com");
        bool named = false;
        for (const auto& e : log_.entries())
            named |= e.line == "[WRN] product_settings: Settings file " + conf.string() + ": " + c.why +
                                   "; the built-in support_address is used";
        EXPECT_TRUE(named);
    }
    fs::remove(conf);
}

TEST_F(Launch, TheUtilityIsStartedDirectlyWithTheArgumentsInOrder) {
    // Called on its own (as the run's thread does): no shell sees the
    // arguments, and a non-zero end is an exception.
    app_->launch_utility_app({"DOWNLOAD", "12", "$(touch x); 'quoted' \"twice\"", ""});
    auto r = runs();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].args, (std::vector<std::string>{"DOWNLOAD", "12", "$(touch x); 'quoted' \"twice\"", ""}));
    ::setenv("VL_STANDIN_EXIT", "1", 1);
    try {
        app_->launch_utility_app({"DOWNLOAD"});
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to execute utility application. err = 256.\nPlease contact support@brackwater.com");
    }
    ::unsetenv("VL_STANDIN_EXIT");
}
