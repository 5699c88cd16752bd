/*
 * Writes camera lists into scratch folders and follows them from file name to Profile: names are
 * ranked by version, the newest list is read, and its profile elements come out in document order.
 * Failures act at three levels: a bad pack or view LUT name drops one profile, an unreadable list
 * gives way to the next older one, and an error is thrown when no list is left. Further tests feed
 * markup built to exhaust or mislead the reader. The last one compares measure_markup with the
 * trees that Boost's XML reader builds from random text.
 */
#include "pipeline/camera_list.h"

#include <gtest/gtest.h>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pipeline/tests/scratch_dir.h"
#include "platform/system_log.h"
#include "platform/tests/scoped_env.h"

namespace fs = std::filesystem;
namespace pt = boost::property_tree;
using VelmoraCore::Profile;

namespace {

// `text` written `count` times in a row.
std::string repeated(const std::string& text, std::size_t count) {
    std::string s;
    s.reserve(text.size() * count);
    for (std::size_t i = 0; i < count; ++i) s += text;
    return s;
}

// Creates the parent folders and replaces an existing file whole, so a test can reuse one path for
// several lists. Binary mode keeps line ends as written.
void write_text(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// One manufacturer, one model, the given profile elements.
std::string one_model_list(const std::string& profile_elements) {
    // The elements are inserted as they are, without escaping or checks, so callers can pass
    // incomplete or malformed profiles on purpose.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<manufacturers>\n"
           " <manufacturer name=\"Arca\">\n"
           "  <models>\n"
           "   <model name=\"A1\">\n"
           "    <profiles>\n" +
           profile_elements +
           "    </profiles>\n"
           "   </model>\n"
           "  </models>\n"
           " </manufacturer>\n"
           "</manufacturers>\n";
}

// Attribute values are not escaped either: a value holding a quote or an ampersand would change
// the markup around it.
std::string profile_element(const std::string& id, const std::string& pack, const std::string& delog = "Arca_Log",
                            const std::string& range = "Full") {
    return "     <profile id=\"" + id + "\" pack=\"" + pack + "\" name=\"Log\" range=\"" + range + "\" delog=\"" +
           delog + "\"/>\n";
}

// Keeps order and duplicates, so comparing the result checks the sequence of the profiles as well
// as their presence.
std::vector<std::uint32_t> ids(const std::vector<Profile>& profiles) {
    std::vector<std::uint32_t> result;
    for (const Profile& p : profiles) result.push_back(p.id);
    return result;
}

// Looks for a part of a line, because log lines also carry text that differs between runs, such as
// the scratch folder's path.
bool logged(const platform::system_log::recording_sink& sink, const std::string& text) {
    for (const auto& e : sink.entries())
        if (e.line.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST(CameraListVersion, IsTheDigitsAfterThePrefixInTheLastComponent) {
    const struct {
        std::string path;
        // Zero and none differ: a name with the prefix but no digits is a list of the lowest
        // version, while none keeps the file out of the search.
        std::optional<std::uint64_t> version;  // none: not a camera list
    } cases[] = {
        {"vlCameraList_v12.xml", 12},
        {"/r/vlCameraList_v9.xml", 9},
        {"vlCameraList_v", 0},
        {"vlCameraList_vX.xml", 0},
        {"vlCameraList_v007_beta.xml", 7},
        {"/srv/lists_v3/vlCameraList_v12.xml", 12},
        {"/srv/vlCameraList_v3/other_v12.xml", std::nullopt},
        // At most nine digits: a longer run would pin the newest list.
        {"vlCameraList_v999999999.xml", 999999999},
        {"vlCameraList_v000000001.xml", 1},
        {"vlCameraList_v1000000000.xml", std::nullopt},
        {"vlCameraList_v99999999999999999999999.xml", std::nullopt},
        {"vlCameraList_v" + std::string(50000, '9'), std::nullopt},
    };
    // The message shows at most 60 characters of the path, as one case is 50,000 digits long.
    for (const auto& c : cases)
        EXPECT_EQ(VelmoraCore::camera_list_version(c.path), c.version) << c.path.substr(0, 60);
}

// A list whose name carries a version past the range is not a camera list:
// it neither wins over the real lists nor is read.
TEST(LatestCameraList, AVersionPastTheRangeIsNotACameraList) {
    scratch_dir dir("velmora-camlist");
    const fs::path a = dir.path() / "a";
    // Empty files are enough here: finding a list depends on its name and on the kind of file, not
    // on its content.
    write_text(a / "vlCameraList_v99999999999999999999999.xml", "");
    write_text(a / "vlCameraList_v1000000000.xml", "");
    write_text(a / "vlCameraList_v3.xml", "");
    EXPECT_EQ(VelmoraCore::find_camera_xml_files({a}), std::vector<fs::path>{a / "vlCameraList_v3.xml"});
    EXPECT_EQ(VelmoraCore::get_latest_camera_xml({a}), a / "vlCameraList_v3.xml");
}

TEST(LatestCameraList, NewestVersionWinsAcrossFoldersAndOnlyRegularFilesCount) {
    scratch_dir dir("velmora-camlist");
    const fs::path a = dir.path() / "a", b = dir.path() / "b";
    write_text(a / "vlCameraList_v9.xml", "");
    write_text(a / "vlCameraList_v12.xml", "");
    write_text(a / "vlCameraList_v", "");
    write_text(b / "vlCameraList_v10.xml", "");
    // The folder and the dangling link carry the highest versions, so counting either by mistake
    // would change both results below.
    fs::create_directories(a / "vlCameraList_v40.xml");             // a folder: ignored
    fs::create_symlink(a / "missing", a / "vlCameraList_v41.xml");  // dangling link: ignored
    write_text(dir.path() / "elsewhere.xml", "");
    // Gives both folders a version 12, which also puts the handling of equal versions to the test.
    fs::create_symlink(dir.path() / "elsewhere.xml", b / "vlCameraList_v12.xml");  // link to a file: counts
    write_text(b / "cameraList_v50.xml", "");                                      // wrong prefix

    const std::vector<fs::path> files = VelmoraCore::find_camera_xml_files({a, b});
    // Versions compare as numbers: 12, 12, 10, 9, then 0 for the name without digits. As text, 9
    // would come before 12. Of the two equal versions the one in b, the later folder, goes first.
    const std::vector<fs::path> expected{b / "vlCameraList_v12.xml", a / "vlCameraList_v12.xml",
                                         b / "vlCameraList_v10.xml", a / "vlCameraList_v9.xml", a / "vlCameraList_v"};
    EXPECT_EQ(files, expected);
    EXPECT_EQ(VelmoraCore::get_latest_camera_xml({a, b}), b / "vlCameraList_v12.xml");
}

TEST(LatestCameraList, NoListAndUnlistableFolderAreErrors) {
    scratch_dir dir("velmora-camlist");
    write_text(dir.path() / "readme.txt", "");
    try {
        VelmoraCore::get_latest_camera_xml({dir.path()});
        // FAIL records the failure and returns without throwing, so the catch below cannot hide
        // it.
        FAIL() << "no list found";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Could not find camera xml");
    }
    EXPECT_THROW(VelmoraCore::parse_camera_xml({dir.path()}), std::invalid_argument);
    // A folder that cannot be listed, whether missing or really a file, raises a different error
    // from a folder that merely has no list.
    EXPECT_THROW(VelmoraCore::get_latest_camera_xml({dir.path() / "missing"}), fs::filesystem_error);
    EXPECT_THROW(VelmoraCore::get_latest_camera_xml({dir.path() / "readme.txt"}), fs::filesystem_error);
}

TEST(CameraListReading, FormsEveryProfileFieldInDocumentOrder) {
    scratch_dir dir("velmora-camlist");
    const fs::path resources = dir.path() / "Resources";
    // Mixes regular entries with comments, unknown elements, repeated containers and empty ones,
    // so that one reading covers what is taken and what is skipped.
    write_text(resources / "vlCameraList_v3.xml", R"(<?xml version="1.0"?>
<!-- catalogue -->
<manufacturers>
  <note>skipped</note>
  <manufacturer name="Arca">
    <models>
      <model name="A1">
        <profiles>
          <profile id=" 42 " pack="Arca_A1" name="Log C" range="Limited" delog="Arca_Log" pp_macos_pack="x"/>
          <!-- a comment between profiles -->
          <profile id="7" pack="Arca_A1_HDR" name="HDR" range="Full" delog="Arca_HDR"/>
          <profile id="7" pack="Dup" name="Again" range="full" delog="D"/>
          <other id="99"/>
        </profiles>
        <profiles><profile id="100" pack="P" name="N" range="Full" delog="D"/></profiles>
      </model>
      <model name="Empty"><profiles/></model>
    </models>
    <models><model name="Second"><profiles><profile id="101" pack="P" name="N" range="" delog="D"/></profiles></model></models>
  </manufacturer>
  <manufacturer name="Bolt &amp; Co"><models/></manufacturer>
  <manufacturer name="Corvid">
    <models>
      <model name="C 2">
        <profiles>
          <profile id="0" pack="None" name="No camera" range=" Full" delog="Rec709"/>
        </profiles>
      </model>
    </models>
  </manufacturer>
</manufacturers>
)");
    const std::vector<Profile> profiles = VelmoraCore::parse_camera_xml({resources});
    // " 42 " is trimmed, and the repeated id 7 is kept. Id 99 is missing because its element is
    // not a profile, 100 because it sits in a model's second `profiles`, and 101 because it sits
    // in a manufacturer's second `models`.
    ASSERT_EQ(ids(profiles), (std::vector<std::uint32_t>{42, 7, 7, 0}));

    const Profile& first = profiles[0];
    EXPECT_EQ(first.manufacturer, "Arca");
    EXPECT_EQ(first.model, "A1");
    EXPECT_EQ(first.name, "Log C");
    EXPECT_EQ(first.pack, "Arca_A1");
    // The pack name is used twice, as folder and as file name, and the path stays relative; the
    // view LUT path starts at the resource folder.
    EXPECT_EQ(first.pack_path, "Arca_A1/Arca_A1.pack");
    EXPECT_EQ(first.view_lut_path, (resources / "ViewLUTs" / "Arca_Log.tin").string());
    // "Limited" maps to 0 and "Full" to 1. Other text is no error but maps to 2, as the last
    // profiles show.
    EXPECT_EQ(first.data_range, 0);

    EXPECT_EQ(profiles[1].data_range, 1);
    EXPECT_EQ(profiles[2].pack, "Dup");
    EXPECT_EQ(profiles[2].data_range, 2);  // "full": case matters
    EXPECT_EQ(profiles[3].manufacturer, "Corvid");
    EXPECT_EQ(profiles[3].model, "C 2");
    EXPECT_EQ(profiles[3].data_range, 2);  // " Full": not trimmed
}

TEST(CameraListReading, MalformedListsFailAsAWhole) {
    // The struct and its enumeration have no names, so the rows and the switch reach the
    // enumerators through the type of the `failure` member.
    const struct {
        const char* what;
        std::string xml;
        // `path` stands for a missing element or attribute, `data` for an id that is present but
        // is not a 32-bit unsigned number, and `parse` for text that is not well-formed XML.
        enum { path, data, parse } failure;
    } cases[] = {
        {"manufacturer without models", "<manufacturers><manufacturer name=\"A\"/></manufacturers>",
         decltype(cases[0].failure)::path},
        {"model without profiles",
         "<manufacturers><manufacturer name=\"A\"><models><model name=\"M\"/></models></manufacturer></manufacturers>",
         decltype(cases[0].failure)::path},
        {"no root", "<cameras/>", decltype(cases[0].failure)::path},
        {"missing delog", one_model_list("<profile id=\"1\" pack=\"P\" name=\"N\" range=\"Full\"/>"),
         decltype(cases[0].failure)::path},
        {"manufacturer without name", "<manufacturers><manufacturer><models/></manufacturer></manufacturers>",
         decltype(cases[0].failure)::path},
        {"id 42a", one_model_list(profile_element("42a", "P")), decltype(cases[0].failure)::data},
        {"id -1", one_model_list(profile_element("-1", "P")), decltype(cases[0].failure)::data},
        {"id +1", one_model_list(profile_element("+1", "P")), decltype(cases[0].failure)::data},
        {"id blank", one_model_list(profile_element("  ", "P")), decltype(cases[0].failure)::data},
        {"id 2^32", one_model_list(profile_element("4294967296", "P")), decltype(cases[0].failure)::data},
        {"not well-formed", "<manufacturers><manufacturer name=\"A\">", decltype(cases[0].failure)::parse},
        {"text at top level", "camera list", decltype(cases[0].failure)::parse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir("velmora-camlist");
        // The folder holds just this one list, so there is no older one to fall back on and the
        // list's own error reaches the caller.
        write_text(dir.path() / "vlCameraList_v1.xml", c.xml);
        switch (c.failure) {
            case decltype(c.failure)::path:
                EXPECT_THROW(VelmoraCore::parse_camera_xml({dir.path()}), pt::ptree_bad_path);
                break;
            case decltype(c.failure)::data:
                EXPECT_THROW(VelmoraCore::parse_camera_xml({dir.path()}), pt::ptree_bad_data);
                break;
            case decltype(c.failure)::parse:
                EXPECT_THROW(VelmoraCore::parse_camera_xml({dir.path()}), pt::xml_parser_error);
                break;
        }
    }
}

TEST(CameraListReading, IdsTakeTheWholeUnsignedRangeAndAnEmptyListIsNoError) {
    scratch_dir dir("velmora-camlist");
    // 4294967295 is 2^32 - 1, the largest id; one more is refused in the malformed cases above.
    // The tab and line feed around 5 are trimmed like blanks.
    write_text(dir.path() / "vlCameraList_v1.xml",
               one_model_list(profile_element("4294967295", "P") + profile_element("\t5\n", "Q")));
    EXPECT_EQ(ids(VelmoraCore::parse_camera_xml({dir.path()})), (std::vector<std::uint32_t>{4294967295u, 5}));

    // Version 2 is now the newest. Its empty result is returned as it is: no profiles is a valid
    // answer and does not bring back version 1.
    write_text(dir.path() / "vlCameraList_v2.xml", "<manufacturers><!-- none yet --></manufacturers>");
    EXPECT_TRUE(VelmoraCore::parse_camera_xml({dir.path()}).empty());
}

TEST(HostileCameraList, NamesThatLeaveTheirFolderRefuseOnlyTheirProfile) {
    // Declared before the scoped_sink so that it is destroyed after it and outlives its
    // installation.
    platform::system_log::recording_sink sink;
    platform::system_log::scoped_sink installed(sink);
    scratch_dir dir("velmora-camlist");
    // Profiles 2 to 6 and 10 have a bad pack name. Profiles 7 to 9 have a good one and a bad
    // `delog`, so each of the two checks is exercised alone.
    write_text(
        dir.path() / "vlCameraList_v1.xml",
        one_model_list(profile_element("1", "Good") + profile_element("2", "../../etc") +
                       profile_element("3", "/etc/passwd") + profile_element("4", "a/b") + profile_element("5", "..") +
                       profile_element("6", "") + profile_element("7", "Fine", "../../Sneaky") +
                       profile_element("8", "Fine", "/abs") + profile_element("9", "Fine", ".") +
                       profile_element("10", "back\\slash") + profile_element("11", "Also_Good")));
    const std::vector<Profile> profiles = VelmoraCore::parse_camera_xml({dir.path()});
    // Profile 11 comes after all the refused ones, which shows that reading goes on past them.
    EXPECT_EQ(ids(profiles), (std::vector<std::uint32_t>{1, 11}));
    for (const Profile& p : profiles) {
        EXPECT_EQ(p.pack_path.find(".."), std::string::npos);
        // The file must lie directly in ViewLUTs; a path that merely starts with that folder would
        // not be enough.
        EXPECT_EQ(fs::path(p.view_lut_path).parent_path(), dir.path() / "ViewLUTs");
    }
    EXPECT_TRUE(logged(sink, "Profile 2 of"));
    EXPECT_TRUE(logged(sink, "Invalid view LUT name"));
}

TEST(HostileCameraList, EntitiesAreNeitherExpandedNorFetched) {
    scratch_dir dir("velmora-camlist");
    write_text(dir.path() / "secret.txt", "SECRET");
    std::string doctype = "<!DOCTYPE manufacturers [\n <!ENTITY lol \"lol\">\n";
    doctype += " <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n";
    // Each entity repeats the one before it ten times, so lol9 would expand to 10^9 copies of
    // "lol", about 3 GB of text.
    for (int i = 2; i <= 9; ++i)
        doctype += " <!ENTITY lol" + std::to_string(i) + " \"" + repeated("&lol" + std::to_string(i - 1) + ";", 10) + "\">\n";
    // Points at a file that exists, so a reader that fetched it would put SECRET into the
    // profile's name instead of failing unnoticed.
    doctype += " <!ENTITY ext SYSTEM \"file://" + (dir.path() / "secret.txt").string() + "\">\n]>\n";
    write_text(
        dir.path() / "vlCameraList_v1.xml",
        doctype + one_model_list("<profile id=\"1\" pack=\"&lol9;\" name=\"&ext;\" range=\"Full\" delog=\"D\"/>"));

    const std::vector<Profile> profiles = VelmoraCore::parse_camera_xml({dir.path()});
    ASSERT_EQ(profiles.size(), 1u);
    // The references stay in the values as literal text, and the list still loads.
    EXPECT_EQ(profiles[0].pack, "&lol9;");
    EXPECT_EQ(profiles[0].name, "&ext;");
}

TEST(HostileCameraList, DeepNestingManyElementsAndHugeFilesAreRefusedBeforeParsing) {
    scratch_dir dir("velmora-camlist");
    const fs::path file = dir.path() / "vlCameraList_v1.xml";
    // Most of these texts never close their elements, so the XML reader would refuse them too.
    // What matters is that the limit is found first, which only the message can show.
    const struct {
        const char* what;
        std::string xml;
        const char* message;
    } cases[] = {
        {"50,000 levels",
         "<manufacturers>" + repeated("<a>", 50000),
         "nested deeper"},
        {"nesting behind comments, declarations and quoted '>'",
         "<!-- <x> --><?pi <y>?><!DOCTYPE d [ <!ELEMENT e ANY> ]><manufacturers k=\"a>b\">" + repeated("<m n='>'>", 100),
         "nested deeper"},
        {"nesting inside a declaration the reader ends at its first '>'",
         "<manufacturers><!X [ >" + repeated("<m>", 100) + "]>",
         "nested deeper"},
        {"nesting after a DOCTYPE without its blank",
         "<!DOCTYPEx [ ><manufacturers>" + repeated("<m>", 100) + "]>",
         "nested deeper"},
        {"too many elements",
         "<manufacturers>" + repeated("<a/>", VelmoraCore::max_camera_list_elements + 1) + "</manufacturers>",
         "too many elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_text(file, c.xml);
        try {
            VelmoraCore::parse_camera_xml({dir.path()});
            FAIL() << "accepted";
        } catch (const pt::xml_parser_error& e) {
            // The limits throw the same type as a syntax error, so the test has to look at the
            // text to tell them apart.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }

    // 50 MB: refused on its size without being read whole.
    {
        // A single root element filled with 50 blocks of 2^20 blanks: neither the depth nor the
        // element limit can be what refuses it.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << "<manufacturers>";
        const std::string block(1 << 20, ' ');
        for (int i = 0; i < 50; ++i) out << block;
        out << "</manufacturers>";
    }
    try {
        VelmoraCore::parse_camera_xml({dir.path()});
        FAIL() << "accepted";
    } catch (const pt::xml_parser_error& e) {
        EXPECT_NE(std::string(e.what()).find("larger than"), std::string::npos) << e.what();
    }

    // Fifty levels inside a skipped element stay within the bound.
    std::string deep;
    // With `manufacturers` and `skip` above them, the innermost element is at level 52. Skipped
    // elements count towards the depth like others.
    for (int i = 0; i < 50; ++i) deep += "<x>";
    for (int i = 0; i < 50; ++i) deep += "</x>";
    const std::string list = one_model_list(profile_element("3", "P"));
    // The trailing blank in the search text matters: it matches `<manufacturer name` but not
    // `<manufacturers>`. That leaves out the XML declaration and the root's opening tag, which
    // this text supplies itself, and keeps the closing one.
    write_text(file, "<manufacturers><skip>" + deep + "</skip>" + list.substr(list.find("<manufacturer ")));
    EXPECT_EQ(ids(VelmoraCore::parse_camera_xml({dir.path()})), (std::vector<std::uint32_t>{3}));
}

TEST(CameraListFallback, AnUnreadableNewestListGivesWayToTheNextOlderOne) {
    platform::system_log::recording_sink sink;
    platform::system_log::scoped_sink installed(sink);
    scratch_dir dir("velmora-camlist");
    // Version 8 is readable too, so getting only id 9 below proves that the search stops at the
    // first list it can read.
    write_text(dir.path() / "vlCameraList_v8.xml", one_model_list(profile_element("8", "Eight")));
    write_text(dir.path() / "vlCameraList_v9.xml", one_model_list(profile_element("9", "Nine")));
    // The two newest lists fail in different ways: version 10 is cut off in the middle of a tag,
    // while version 11 is well-formed XML with an impossible id.
    write_text(dir.path() / "vlCameraList_v10.xml", "<manufacturers><manufacturer name=\"cut off");
    write_text(dir.path() / "vlCameraList_v11.xml", one_model_list(profile_element("-1", "Bad")));

    EXPECT_EQ(ids(VelmoraCore::parse_camera_xml({dir.path()})), (std::vector<std::uint32_t>{9}));
    EXPECT_TRUE(logged(sink, "vlCameraList_v11.xml cannot be read"));
    EXPECT_TRUE(logged(sink, "vlCameraList_v10.xml cannot be read"));

    // With no readable list, the newest list's own failure is reported.
    fs::remove(dir.path() / "vlCameraList_v8.xml");
    // Only versions 10 and 11 remain. The bad id's error, not the syntax error of version 10,
    // shows that the first failure is kept while the older lists are tried.
    fs::remove(dir.path() / "vlCameraList_v9.xml");
    EXPECT_THROW(VelmoraCore::parse_camera_xml({dir.path()}), pt::ptree_bad_data);
}

TEST(CameraListFolders, TheHomeProductFolderIsSearchedOnlyInASandbox) {
    scratch_dir dir("velmora-camlist");
    // Both the resource folder and the home folder are looked up below this root, so the home path
    // /home/tester ends up inside the scratch folder.
    velmora_test::ScopedEnv root("VELMORA_ROOT", dir.path().string());
    velmora_test::ScopedEnv home("HOME", "/home/tester");
    const fs::path resources = dir.path() / "Library/Application Support/Velmora/Resources";
    const fs::path home_product = dir.path() / "home/tester/Library/Application Support/Velmora";
    write_text(resources / "vlCameraList_v12.xml", one_model_list(profile_element("12", "Twelve")));

    {
        // Set only within this block; the container id declared after it holds for the rest of the
        // test.
        velmora_test::ScopedEnv sandbox("APP_SANDBOX_CONTAINER_ID", std::nullopt);
        EXPECT_EQ(VelmoraCore::camera_list_folders(), std::vector<fs::path>{resources});
    }
    velmora_test::ScopedEnv sandbox("APP_SANDBOX_CONTAINER_ID", "c");
    // A missing home folder is no error.
    EXPECT_EQ(VelmoraCore::camera_list_folders(), std::vector<fs::path>{resources});

    // The home folder comes into being only here, after the check that its absence is accepted.
    write_text(home_product / "vlCameraList_v13.xml", one_model_list(profile_element("13", "Thirteen")));
    EXPECT_EQ(VelmoraCore::camera_list_folders(), (std::vector<fs::path>{resources, home_product}));
    const std::vector<Profile> profiles = VelmoraCore::parse_camera_xml(VelmoraCore::camera_list_folders());
    // Version 13 from the second folder beats version 12 from the first: the version decides, not
    // the position of the folder.
    ASSERT_EQ(ids(profiles), (std::vector<std::uint32_t>{13}));
    // The view LUT is expected under `resources`, the first folder searched, even though the list
    // itself came from the home folder.
    EXPECT_EQ(profiles[0].view_lut_path, (resources / "ViewLUTs" / "Arca_Log.tin").string());
}

namespace {

// Element levels and elements plus attributes of a tree the XML reader built.
std::pair<std::size_t, std::size_t> tree_extent(const pt::ptree& tree) {
    // The tree passed in first is the document, which is no level itself. `<a><b x='1'/></a>`
    // gives depth 2 and 3 nodes: two elements and one attribute.
    std::size_t depth = 0, nodes = 0;
    for (const auto& [key, child] : tree) {
        // Boost gathers an element's attributes under this one key. They are counted one by one,
        // but the key itself adds neither a level nor a node.
        if (key == "<xmlattr>") {
            nodes += child.size();
            continue;
        }
        if (key.starts_with("<")) continue;  // comments, text
        const auto [d, n] = tree_extent(child);
        depth = std::max(depth, d + 1);
        nodes += n + 1;
    }
    return {depth, nodes};
}

}  // namespace

TEST(CameraListMarkup, NeverCountsLessThanTheXmlReaderBuilds) {
    // Random markup from pieces that the reader and the count treat
    // differently when they disagree; the reader's own tree is the oracle.
    const std::vector<std::string> pieces = {"<a>",
                                             "</a>",
                                             "<b x='1'>",
                                             "</b>",
                                             "<c/>",
                                             "<d y=\">\">",
                                             "<e z='<'>",
                                             "</e>",
                                             "<!-- <f> -->",
                                             "<![CDATA[<g>]]>",
                                             "<?pi <h>?>",
                                             "<?xml version='1.0'?>",
                                             "<!DOCTYPE r [<!ELEMENT r ANY>]>",
                                             "<!X [ >",
                                             "]>",
                                             "]",
                                             "[",
                                             "text",
                                             "'",
                                             "\"",
                                             ">",
                                             "<",
                                             "<!-- ",
                                             " -->",
                                             "<![CDATA[",
                                             "]]>",
                                             "<!DOCTYPE q [",
                                             "<!DOCTYPEx [",
                                             "&amp;",
                                             "\n",
                                             "<k a='1' b=\"2\"/>",
                                             "<m n='/'>"};
    // The fixed seed makes a failing text come up again on the next run.
    std::mt19937 random(20261216);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1), length(1, 30);
    int parsed = 0;
    for (int round = 0; round < 40000; ++round) {
        std::string text;
        for (std::size_t i = length(random); i > 0; --i) text += pieces[pick(random)];
        pt::ptree tree;
        // Text that the reader refuses yields no tree to compare with, so the round is dropped.
        try {
            std::istringstream in(text);
            pt::read_xml(in, tree);
        } catch (const pt::xml_parser_error&) {
            continue;
        }
        ++parsed;
        const auto [depth, nodes] = tree_extent(tree);
        const VelmoraCore::MarkupExtent extent = VelmoraCore::measure_markup(text);
        // Counting too much is allowed, counting too little is not: a tree deeper or larger than
        // measured could get past the limits. For that reason the comparison is not for equality.
        ASSERT_GE(extent.depth, depth) << text;
        ASSERT_GE(extent.nodes, nodes) << text;
    }
    // Guards the test itself: if nearly all random texts were refused, the loop would pass without
    // having compared much.
    EXPECT_GT(parsed, 1000);
}
