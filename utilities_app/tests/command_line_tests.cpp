/*
 * Checks how an argument vector is split into leading integers and an optional display name, and
 * how integers are joined with plus signs. One table drives the single test: a row's arguments are
 * appended to a fixed program name and command word, parsed, and compared field by field with what
 * the row expects.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utilities_app/command_line.h"

namespace {

using vlutilities::parseDownloadArguments;

TEST(DownloadArguments, IdentifiersRunUntilTheFirstNonIntegerWhichIsTheDisplayName) {
    struct Case {
        std::vector<std::string> args;  // after "VLUtilities DOWNLOAD"
        bool valid;
        std::vector<int> ids;
        std::optional<std::string> name;
    };
    // Fewer than two arguments give an invalid result without identifiers and with the name
    // "Error", even when the one argument is a number. Two are enough although neither is an
    // integer list: {"Name", "12"} is valid with no identifiers.
    const Case cases[] = {
        {{"12", "34", "Name"}, true, {12, 34}, "Name"},
        {{"12", "Name", "34"}, true, {12}, "Name"},
        {{"12", "34"}, true, {12, 34}, std::nullopt},
        {{"Name", "12"}, true, {}, "Name"},
        {{"12"}, false, {}, "Error"},
        {{}, false, {}, "Error"},
        {{"7", "2"}, true, {7, 2}, std::nullopt},
        {{" +5 ", "-3", "\t9\n", "Model - Profile"}, true, {5, -3, 9}, "Model - Profile"},
        {{"12", "3x", "4"}, true, {12}, "3x"},
        {{"12", "", "4"}, true, {12}, ""},
        {{"12", "99999999999", "4"}, true, {12}, "99999999999"},
        {{"2147483647", "-2147483648"}, true, {2147483647, -2147483647 - 1}, std::nullopt},
        {{"12", "Mutiple Profiles"}, true, {12}, "Mutiple Profiles"},
    };
    for (Case const& c : cases) {
        std::vector<std::string> argv{"/x/VLUtilities", "DOWNLOAD"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto parsed = parseDownloadArguments(argv);
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(parsed.valid, c.valid);
        EXPECT_EQ(parsed.identifiers, c.ids);
        EXPECT_EQ(parsed.display_name, c.name);
    }
    EXPECT_EQ(vlutilities::joinedIdentifiers({12, 34, -1}), "12+34+-1");
    EXPECT_EQ(vlutilities::joinedIdentifiers({}), "");
}

}  // namespace
