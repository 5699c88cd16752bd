/*
 * Checks how the fixed, per-user and configuration paths are formed from the environment. Each
 * test sets VELMORA_ROOT, HOME or another variable through a ScopedEnv and then calls the path
 * functions, which works because they read the environment on every call. The fixed paths come
 * from one table that is run against several spellings of the root, and the password database
 * fallback is compared with what the getent program reports.
 */
#include "platform/paths.h"

#include "platform/tests/scoped_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

using namespace velmora::platform;

using velmora_test::ScopedEnv;

// One path function with the path it must give under the real root; the name only labels failures.
struct FixedPathCase {
    const char* name;
    std::function<std::string()> form;
    const char* system_path;
};

// Holds the functions rather than their results, so each test forms the paths under its own root.
// Trailing slashes in the expected text matter, as the comparison is exact: "resources" and
// "resources install" differ by nothing else.
const FixedPathCase fixed_paths[] = {
    {"application support", application_support_folder, "/Library/Application Support"},
    {"product", product_folder, "/Library/Application Support/Velmora"},
    {"profiles", profiles_folder, "/Library/Application Support/Velmora/VLProfiles"},
    {"resources", resources_folder, "/Library/Application Support/Velmora/Resources"},
    {"resources install", resources_install_folder, "/Library/Application Support/Velmora/Resources/"},
    {"utility", utility_executable,
     "/Library/Application Support/Velmora/VLUtilities.app/Contents/MacOS/VLUtilities"},
    {"maker", maker_folder, "/Library/Application Support/Brackwater/"},
    {"maker logs", maker_logs_folder, "/Library/Application Support/Brackwater/Logs/"},
    {"maker resources", maker_resources_folder, "/Library/Application Support/Brackwater/Resources/"},
    {"maker sable", maker_sable_resources_folder, "/Library/Application Support/Brackwater/ResourcesSABLE/"},
    {"helper tool", helper_tool_executable, "/Library/PrivilegedHelperTools/com.bkw.HeronTool"},
    {"helper job", helper_job_file, "/Library/LaunchDaemons/com.bkw.HeronTool.plist"},
    {"staging", staging_folder, "/Library/Application Support/Velmora/Staging/"},
};

TEST(FixedPaths, AreTheSystemPathsWhenTheRootIsUnsetOrSlash) {
    // Unset, "/", empty and "///" must all give an empty prefix, so the system paths come out
    // unchanged.
    for (std::optional<std::string> root : {std::optional<std::string>{}, std::optional<std::string>{"/"},
                                            std::optional<std::string>{""}, std::optional<std::string>{"///"}}) {
        ScopedEnv env("VELMORA_ROOT", root);
        for (const auto& c : fixed_paths) EXPECT_EQ(c.form(), c.system_path) << c.name;
    }
}

TEST(FixedPaths, LieUnderTheRootPrefix) {
    // A trailing slash, a doubled slash and a "." component must all reduce to the same prefix.
    for (const char* root : {"/tmp/velmora-root", "/tmp/velmora-root/", "/tmp//velmora-root/./"}) {
        ScopedEnv env("VELMORA_ROOT", std::string(root));
        EXPECT_EQ(root_prefix(), "/tmp/velmora-root");
        for (const auto& c : fixed_paths)
            EXPECT_EQ(c.form(), std::string("/tmp/velmora-root") + c.system_path) << c.name << " under " << root;
    }
}

TEST(FixedPaths, RelativeRootIsTakenFromTheWorkingFolder) {
    ScopedEnv env("VELMORA_ROOT", std::string("scratch/root"));
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // In the root folder the working folder already ends in a slash, so plain joining would expect
    // "//scratch/root".
    std::string expected = std::string(cwd) == "/" ? "/scratch/root" : std::string(cwd) + "/scratch/root";
    EXPECT_EQ(product_folder(), expected + "/Library/Application Support/Velmora");
}

TEST(FixedPaths, RootedKeepsTrailingSlashAndDropsLeadingOnes) {
    ScopedEnv env("VELMORA_ROOT", std::string("/r"));
    EXPECT_EQ(rooted("/a/b/"), "/r/a/b/");
    EXPECT_EQ(rooted("//a"), "/r/a");
    EXPECT_EQ(rooted("a"), "/r/a");
}

TEST(HomeFolder, IsHomeWhenSet) {
    ScopedEnv home("HOME", std::string("/home/somebody"));
    EXPECT_EQ(home_folder(), "/home/somebody");
}

// The password database read through getent, an outside program.
std::string getent_home() {
    // Asks for the effective user id, so the entry is that of the user the process acts as.
    std::string command = "getent passwd " + std::to_string(::geteuid());
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    char line[4096] = {};
    // With no output the text stays empty, the first colon search fails and the function returns
    // an empty string.
    std::string text = std::fgets(line, sizeof line, pipe) ? line : "";
    ::pclose(pipe);
    // name:password:uid:gid:gecos:home:shell
    std::size_t pos = 0;
    // Each pass moves pos just behind the next colon, so five passes skip the five fields before
    // home. For "u:x:1000:1000:U:/home/u:/bin/sh" pos goes 2, 4, 9, 14, 16, and the seven
    // characters up to the next colon are "/home/u".
    for (int field = 0; field < 5 && pos != std::string::npos; ++field) {
        pos = text.find(':', pos);
        if (pos != std::string::npos) ++pos;
    }
    if (pos == std::string::npos) return {};
    return text.substr(pos, text.find(':', pos) - pos);
}

TEST(HomeFolder, FallsBackToThePasswordDatabaseWhenHomeIsUnsetOrEmpty) {
    std::string expected = getent_home();
    // A user id without an entry, as can happen in a container, leaves nothing to compare with.
    if (expected.empty()) GTEST_SKIP() << "no password database entry for this user";
    for (std::optional<std::string> value : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        ScopedEnv home("HOME", value);
        EXPECT_EQ(home_folder(), expected);
    }
}

TEST(UserFolders, AreTheHomeFolderUnderTheRoot) {
    ScopedEnv root("VELMORA_ROOT", std::string("/r"));
    // Both spellings must give the same folders, so a trailing slash in HOME is not doubled, and
    // the non-ASCII bytes must pass through unchanged.
    for (const char* home_value : {"/home/ülrike", "/home/ülrike/"}) {
        ScopedEnv home("HOME", std::string(home_value));
        EXPECT_EQ(user_product_folder(), "/r/home/ülrike/Library/Application Support/Velmora");
        EXPECT_EQ(user_profiles_folder(), "/r/home/ülrike/Library/Application Support/Velmora/VLProfiles");
        EXPECT_EQ(user_logs_folder(), "/r/home/ülrike/Library/Application Support/Velmora/Logs");
    }
    // A home of "/" adds nothing to the path: the result is "/r/Library/...", without a doubled
    // slash.
    ScopedEnv slash_home("HOME", std::string("/"));
    EXPECT_EQ(user_product_folder(), "/r/Library/Application Support/Velmora");
}

TEST(UserFolders, ConfigurationFolderFollowsXdgConfigHomeWhenAbsolute) {
    ScopedEnv root("VELMORA_ROOT", std::string("/r"));
    ScopedEnv home("HOME", std::string("/home/u"));
    // Unset, empty and relative values all fall back to .config in the home folder. An absolute
    // value replaces the home folder but still goes under the root, and loses its trailing slash:
    // "/var/cfg/" becomes "/r/var/cfg".
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "/r/home/u/.config"},
        {std::string(""), "/r/home/u/.config"},
        {std::string("relative/cfg"), "/r/home/u/.config"},
        {std::string("/var/cfg/"), "/r/var/cfg"},
    };
    for (auto const& [xdg, expected] : cases) {
        ScopedEnv config("XDG_CONFIG_HOME", xdg);
        EXPECT_EQ(user_config_folder(), expected);
    }
}

TEST(Sandbox, IsDetectedByThePresenceOfTheContainerVariable) {
    {
        ScopedEnv sandbox("APP_SANDBOX_CONTAINER_ID", std::nullopt);
        EXPECT_FALSE(process_is_sandboxed());
    }
    // The empty value has to count too, since presence alone decides; a check for a non-empty
    // value would fail here.
    for (const char* value : {"", "com.example.container"}) {
        ScopedEnv sandbox("APP_SANDBOX_CONTAINER_ID", std::string(value));
        EXPECT_TRUE(process_is_sandboxed()) << "value '" << value << "'";
    }
}

} // namespace
