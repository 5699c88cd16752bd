// velmora-host run as a program against the built plug-in.

#include "plugin/tests/entry_test_support.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "host/tests/host_program_run.h"

namespace {

using namespace entry_test;

// Each test hands one argument string to run, then checks the exit status and the output lines,
// many of them compared whole, tabs and quotes included. Status 0 goes with success, 1 with a
// refused suite or a plug-in that cannot be loaded, 2 with arguments the program does not accept.
// The tests share only the environment registered here, during static initialization; GoogleTest
// owns and deletes it.
const auto* const root_env = ::testing::AddGlobalTestEnvironment(new RootEnvironment(true));

run_result run(const std::string& args) { return run_host_program(args); }

TEST(VelmoraHostProgram, DescribePrintsTheDeclaredParameterTable) {
    for (const char* host : {"ae", "premiere"}) {
        const auto r = run(std::string("describe --host ") + host);
        EXPECT_EQ(r.status, 0) << host;
        // Stops this test on short output, since the lines below are indexed up to 237.
        ASSERT_GE(r.lines.size(), 240u) << host;
        EXPECT_EQ(r.lines[0], "index\tid\tkind\tname\tflags\tdetails");
        EXPECT_EQ(r.lines[1], "1\tui00\tcustom UI\t\"Info\"\tcontrol S\t500 x 70");
        EXPECT_EQ(r.lines[213],
                  "213\tp056\tcheckbox\t\"Sensor Match + Color Space Tran\"\thidden S T\tdefault 1, label \"Sensor Match "
                  "+ Color Space Transform\"");
        EXPECT_EQ(r.lines[224], "224\tp016\tfloat slider\t\"Saturation\"\tS\t0 to 200, default 100, 0 decimals, percent");
        EXPECT_EQ(r.lines[236], "236\tge07\tgroup end\t\"\"\t\t");
        // The three HSL curves' shared identifiers follow the table.
        EXPECT_EQ(r.lines.size(), 240u);
        EXPECT_EQ(r.lines[237].rfind("shared id ", 0), 0u);
    }
}

TEST(VelmoraHostProgram, LifecycleEndsBalancedInBothHosts) {
    for (const char* host : {"ae", "premiere"}) {
        const auto r = run(std::string("lifecycle --host ") + host);
        EXPECT_EQ(r.status, 0) << host;
        ASSERT_FALSE(r.lines.empty());
        EXPECT_EQ(r.lines.back(), "handles live 0, suites held 0, checkouts 0") << host;
    }
}

TEST(VelmoraHostProgram, ARefusedSuiteShowsTheMissingSuiteRoad) {
    const auto r = run("lifecycle --host premiere --refuse \"PF Utility Suite:3\"");
    EXPECT_EQ(r.status, 1);
    bool seen = false;
    for (const auto& line : r.lines) seen = seen || line == "command 5 -> 13 \"Not able to acquire AEFX Suite.\"";
    EXPECT_TRUE(seen);
    // Without the ":3" the suite name is rejected as an argument.
    EXPECT_EQ(run("lifecycle --refuse \"PF Utility Suite\"").status, 2);
}

TEST(VelmoraHostProgram, RefusesUnknownArgumentsAndMissingPlugIns) {
    EXPECT_EQ(run("describe --host nuke").status, 2);
    EXPECT_EQ(run("").status, 0) << "no command prints the usage";
    EXPECT_EQ(run("nothing-known").status, 2);
    const auto r = run("about --plugin /nonexistent/VelmoraPP.so");
    EXPECT_EQ(r.status, 1);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_NE(r.lines[0].find("Cannot load plug-in /nonexistent/VelmoraPP.so"), std::string::npos);
}

}  // namespace
