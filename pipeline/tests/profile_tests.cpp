/*
 * Exercises a camera profile as a plain value, and the functions that turn camera-list text into
 * one. sample() builds a filled profile through the path makers, and expect_same() compares two
 * field by field for the copy and assignment tests. The later tests cover the name check, the path
 * makers that throw on a refused name, the checks on finished paths, and make_profile, which is
 * expected to combine them.
 */
#include "pipeline/profile.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace {

using VelmoraCore::Profile;

// No field is left at its default, so expect_same() notices a field that a copy leaves out.
Profile sample() {
    Profile p;
    p.id = 7;
    p.manufacturer = "Sony";
    p.model = "FX6";
    p.name = "S-Log3 / S-Gamut3.Cine";
    p.pack = "SonyFX6";
    p.pack_path = VelmoraCore::make_pack_path(p.pack);
    p.view_lut_path = VelmoraCore::make_view_lut_path("/res", "SLog3");
    p.data_range = 1;
    return p;
}

// A field added to Profile has to be added here too, or the copy tests will not notice when it is
// lost.
void expect_same(const Profile& a, const Profile& b) {
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.manufacturer, b.manufacturer);
    EXPECT_EQ(a.model, b.model);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.pack, b.pack);
    EXPECT_EQ(a.pack_path, b.pack_path);
    EXPECT_EQ(a.view_lut_path, b.view_lut_path);
    EXPECT_EQ(a.data_range, b.data_range);
}

TEST(Profile, DefaultNamesNoCamera) {
    const Profile p;
    EXPECT_EQ(p.id, 0u);
    EXPECT_TRUE(p.pack.empty() && p.pack_path.empty() && p.view_lut_path.empty());
    EXPECT_EQ(p.data_range, 0);
}

TEST(Profile, CopyOwnsItsStrings) {
    const Profile original = sample();
    Profile copy(original);
    expect_same(copy, original);
    // One edit overwrites in place and one appends; the original must show neither.
    copy.name[0] = 'X';
    copy.pack += "2";
    EXPECT_EQ(original.name, "S-Log3 / S-Gamut3.Cine");
    EXPECT_EQ(original.pack, "SonyFX6");

    Profile assigned;
    assigned = original;
    expect_same(assigned, original);
}

TEST(Profile, SelfAssignmentLeavesItUnchanged) {
    Profile p = sample();
    // Assigning through a reference reaches the same object without a literal p = p, which
    // compilers may warn about.
    Profile& alias = p;
    p = alias;
    expect_same(p, sample());
}

TEST(Profile, PackPathRepeatsThePackName) {
    EXPECT_EQ(VelmoraCore::make_pack_path("A"), "A/A.pack");
    EXPECT_EQ(VelmoraCore::make_pack_path("Sony FX6 v2"), "Sony FX6 v2/Sony FX6 v2.pack");
}

TEST(Profile, ViewLutPathLiesInViewLutsOfTheResourcesFolder) {
    EXPECT_EQ(VelmoraCore::make_view_lut_path("/res", "B"), "/res/ViewLUTs/B.tin");
    // A slash already at the end of the folder is not doubled.
    EXPECT_EQ(VelmoraCore::make_view_lut_path("/res/", "B"), "/res/ViewLUTs/B.tin");
}

// Camera-list text becomes a path: anything but one plain name component
// could reach outside the profiles or view-LUT folder.
TEST(Profile, NamesThatAreNotOnePlainComponentAreRefused) {
    // The last name needs its explicit length: built from the pointer alone, the string would end
    // at the zero byte and be the plain name "a".
    const std::string hostile[] = {"", ".", "..", "/etc/passwd", "../x", "a/b", "a/", "/", "..\\x",
                                   std::string("a\0b", 3)};
    for (const std::string& name : hostile) {
        EXPECT_FALSE(VelmoraCore::is_plain_name(name)) << name;
        EXPECT_THROW(VelmoraCore::make_pack_path(name), std::invalid_argument) << name;
        EXPECT_THROW(VelmoraCore::make_view_lut_path("/res", name), std::invalid_argument) << name;
    }
    // Only the exact names "." and ".." are special; dots within a longer name are ordinary.
    for (const std::string name : {"...", "a..b", ".hidden", "LogC3 (EI 800)"})
        EXPECT_TRUE(VelmoraCore::is_plain_name(name)) << name;
}

TEST(Profile, ResourcePathsAreCheckedAgainstTheShapesTheirMakersGive) {
    using VelmoraCore::is_contained_pack_path;
    using VelmoraCore::is_view_lut_path;
    for (const std::string ok : {"A/A.pack", "Sony FX6/Sony FX6.pack", "a..b/a..b.pack"})
        EXPECT_TRUE(is_contained_pack_path(ok)) << ok;
    // Length 10 covers the eight characters of A/A.pack, the zero byte and the x, so a check that
    // stopped at the zero byte would accept it.
    for (const std::string& bad : {std::string(), std::string("/etc/passwd"), std::string("../../x/x.pack"),
                                   std::string("a/../../x.pack"), std::string("A/A.pack\0x", 10)})
        EXPECT_FALSE(is_contained_pack_path(bad)) << bad;
    for (const std::string& ok : {std::string("/res/ViewLUTs/B.tin"), std::string("ViewLUTs/LogC3 (EI 800).tin"),
                                 VelmoraCore::make_view_lut_path("/r", "RWG")})
        EXPECT_TRUE(is_view_lut_path(ok)) << ok;
    for (const std::string& bad :
         {std::string(), std::string("/etc/passwd"), std::string("/res/ViewLUTs/../../etc/x.tin"),
          std::string("/res/missing.tin"), std::string("/res/ViewLUTs/sub/B.tin"), std::string("/res/ViewLUTs/B.cube"),
          std::string("/res/ViewLUTs/.tin"), std::string("/res/ViewLUTs/B\0x.tin", 21)})
        EXPECT_FALSE(is_view_lut_path(bad)) << bad;
}

TEST(Profile, RefusedNamesAreQuotedEscapedInTheError) {
    try {
        VelmoraCore::make_pack_path("a/b\n[ERR] x");
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        // The newline comes out as the four characters \x0a, which keeps the message on one line.
        EXPECT_STREQ(e.what(), "Invalid camera pack name: \"a/b\\x0a[ERR] x\"");
    }
}

TEST(Profile, CameraListEntryBecomesAProfileOrIsRefused) {
    const Profile p = VelmoraCore::make_profile(42, "RED", "KOMODO", "Log3G10", "RedK", "Full", "RWG", "/r");
    EXPECT_EQ(p.id, 42u);
    EXPECT_EQ(p.manufacturer, "RED");
    EXPECT_EQ(p.model, "KOMODO");
    EXPECT_EQ(p.name, "Log3G10");
    EXPECT_EQ(p.pack, "RedK");
    EXPECT_EQ(p.pack_path, "RedK/RedK.pack");
    EXPECT_EQ(p.view_lut_path, "/r/ViewLUTs/RWG.tin");
    EXPECT_EQ(p.data_range, 1);
    // One bad name is enough: first the pack, then the view LUT.
    EXPECT_THROW(VelmoraCore::make_profile(1, "a", "b", "c", "../../etc", "Full", "RWG", "/r"), std::invalid_argument);
    EXPECT_THROW(VelmoraCore::make_profile(1, "a", "b", "c", "ok", "Full", "/abs/lut", "/r"), std::invalid_argument);
}

TEST(Profile, RangeTextMatchesExactly) {
    EXPECT_EQ(VelmoraCore::parse_data_range("Limited"), 0);
    EXPECT_EQ(VelmoraCore::parse_data_range("Full"), 1);
    // 2 stands for any other text; case and surrounding spaces count.
    for (const char* other : {"full", "FULL", "", " Full", "Full ", "limited", "Legal"})
        EXPECT_EQ(VelmoraCore::parse_data_range(other), 2) << other;
}

}  // namespace
