// The `.cube` reader against the writer and against hand-made files.

#include "pipeline/cube_lut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "pipeline/tests/scratch_dir.h"

namespace {

namespace lut = VelmoraCore::Utils;
using VelmoraCore::gpu::float4;

// The stream is a temporary, so it is flushed and closed at the end of its statement, before the
// path goes back to a caller that reads the file. Binary mode keeps `\r\n` as given.
std::filesystem::path write_text(const scratch_dir& dir, const std::string& name, const std::string& text) {
    const auto file = dir.path() / name;
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

// What the writer writes reads back as the values its six-digit numbers name.
TEST(CubeLutRead, ReadsBackWhatTheWriterWrote) {
    const scratch_dir dir("cube-read");
    std::vector<float4> lattice = lut::identity_rgba_lut(5);
    for (std::size_t i = 0; i < lattice.size(); ++i) {
        float4& v = lattice[i];
        // The three curves give numbers of different shapes: x is -0.01 where its input is 0, y
        // carries a tiny offset that grows with the index, and z runs into the thousands. Alpha is
        // 1 because the reader is expected to supply 1 for it.
        v = {v.x * v.x * 1.3f - 0.01f, std::sqrt(v.y) * 0.7f + 1e-5f * static_cast<float>(i), v.z * 12345.678f, 1.0f};
    }
    const auto file = dir.path() / "look.cube";
    lut::write_cube_lut(file, 5, lattice);
    const lut::CubeLut read = lut::read_cube_lut(file);
    ASSERT_EQ(read.size, 5u);
    ASSERT_EQ(read.lattice.size(), lattice.size());
    for (std::size_t i = 0; i < lattice.size(); ++i) {
        // Compared with the parsed text, not with the value written: at six digits 12345.678
        // becomes 12345.7, so the original float would not match.
        EXPECT_EQ(read.lattice[i].x, std::stof(lut::cube_number(lattice[i].x))) << i;
        EXPECT_EQ(read.lattice[i].y, std::stof(lut::cube_number(lattice[i].y))) << i;
        EXPECT_EQ(read.lattice[i].z, std::stof(lut::cube_number(lattice[i].z))) << i;
        EXPECT_EQ(read.lattice[i].w, 1.0f);
    }
}

// Other writers' files: comments, a title, the unit domain, CRLF lines and
// nine-digit numbers.
TEST(CubeLutRead, ReadsOtherWritersFiles) {
    const scratch_dir dir("cube-read");
    std::string text = "# made elsewhere\r\nTITLE \"x\"\r\nLUT_3D_SIZE 2\r\nDOMAIN_MIN 0 0 0\r\nDOMAIN_MAX 1 1 1\r\n\r\n";
    // A size of 2 needs 2 x 2 x 2 = 8 entries. Row i begins with i, so entry 7 starting with
    // 7.123456789 shows that the last row landed in the last place.
    for (int i = 0; i < 8; ++i) text += std::to_string(i) + ".123456789 0.5 -1e-05\r\n";
    const lut::CubeLut read = lut::read_cube_lut(write_text(dir, "other.cube", text));
    ASSERT_EQ(read.size, 2u);
    EXPECT_EQ(read.lattice[7].x, 7.123456789f);
    EXPECT_EQ(read.lattice[7].y, 0.5f);
    EXPECT_EQ(read.lattice[7].z, -1e-05f);
}

TEST(CubeLutRead, RefusesMalformedFiles) {
    const scratch_dir dir("cube-read");
    // Exactly fills a size 2 table, so "size twice" and "other domain" have the right number of
    // entries and must be refused for their header.
    const std::string eight = "0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"no size", eight},
        {"entry first", "0 0 0\nLUT_3D_SIZE 2\n" + eight},
        {"size twice", "LUT_3D_SIZE 2\nLUT_3D_SIZE 2\n" + eight},
        {"size one", "LUT_3D_SIZE 1\n0 0 0\n"},
        {"size too large", "LUT_3D_SIZE 100000\n"},
        {"too few", "LUT_3D_SIZE 2\n0 0 0\n"},
        {"too many", "LUT_3D_SIZE 2\n" + eight + "0 0 0\n"},
        {"four numbers", "LUT_3D_SIZE 2\n0 0 0 0\n" + eight},
        {"two numbers", "LUT_3D_SIZE 2\n0 0\n" + eight},
        {"not a number", "LUT_3D_SIZE 2\n0 x 0\n" + eight},
        {"other domain", "LUT_3D_SIZE 2\nDOMAIN_MAX 2 2 2\n" + eight},
        {"1D table", "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n"},
    };
    // Every case reuses bad.cube; opening the stream truncates what the previous case left.
    for (const auto& c : cases)
        EXPECT_THROW(lut::read_cube_lut(write_text(dir, "bad.cube", c.text)), std::runtime_error) << c.name;
    EXPECT_THROW(lut::read_cube_lut(dir.path() / "missing.cube"), std::runtime_error);
}

}  // namespace
