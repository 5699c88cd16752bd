/*
 * Tests loading and the checksum by writing pack files into a scratch directory and reading them
 * back. Most files come from camera_pack_writer, which also supplies the checksum to expect; a few
 * are laid out by hand, byte by byte. The ChunkTypes suite runs a table of cases, each written in
 * two variants, to show which chunks the checksum covers. Other tests look at the header, the end
 * chunk, chunk order, curve evaluation, and payloads shorter or longer than their field.
 */
#include <cmath>
#include <functional>
#include <ostream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "pipeline/camerapack/tests/pack_test_support.h"

namespace {

using namespace pack_test;
using camerapack::pack;
using testdata::camera_pack_writer;

// One above codec_transfer_version, so the checksum covers all three codec fields.
constexpr std::uint32_t all_codec_fields = 0x88001;

std::string write_pack(const scratch_dir& dir, const bytes& file, const std::string& name = "p.pack") {
    return dir.write(name, file);
}

void append_u32(bytes& b, std::uint32_t v) { testdata::put_u32(b, v); }

// The bytes the checksum covers for a pack holding only defaults, laid out by
// hand: three empty strings, 3 enums, 2 matrices, 2 target enums, 2 target
// matrices, 2 empty LUT headers, no curve points, then the codec fields.
bytes default_covered_bytes(std::uint32_t version) {
    // The empty strings add no bytes. The sizes sum to 12 + 128 + 8 + 128 + 16 = 292 bytes, 300
    // with the first two codec fields and 304 with the transfer function.
    bytes b;
    for (int i = 0; i < 3; ++i) append_u32(b, 0);
    // Two matrices of 16 zero floats, 64 bytes each.
    b.insert(b.end(), 128, 0);
    for (int i = 0; i < 2; ++i) append_u32(b, 0);
    b.insert(b.end(), 128, 0);
    // Channels and size of two empty LUTs, 4 bytes each.
    b.insert(b.end(), 16, 0);
    // The thresholds are literals here and not the constants of chunk_type.h, so changing a
    // constant shows up as a checksum mismatch instead of moving the expectation along with it.
    if (version > 0x80000) {
        append_u32(b, 0);
        // The default codec data range is 2, the one value in this layout that is not zero.
        append_u32(b, 2);
        if (version > 0x88000) append_u32(b, 0);
    }
    return b;
}

bytes header_and_end(std::uint32_t version, std::uint32_t checksum) {
    bytes b;
    append_u32(b, version);
    append_u32(b, checksum);
    // A chunk header is length first, then type: an empty chunk of type 1, the end chunk.
    append_u32(b, 0);
    append_u32(b, 1);
    return b;
}

TEST(CameraPackLoader, MissingFileIsPathNotFound) {
    scratch_dir dir;
    const camerapack::loader loader;
    try {
        loader.load((dir.path() / "nope.pack").string());
        FAIL() << "loaded a missing file";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Failed to load file. Path not found.");
    }
    // Neither a folder nor a FIFO is a pack, and each is named for what it
    // is; the FIFO is not waited on.
    const std::string fifo = (dir.path() / "fifo.pack").string();
    // No process opens the FIFO for writing, so a blocking open for reading would hang the test
    // here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<std::string, const char*> others[] = {
        {dir.path().string(), "Camera pack is a folder, not a file."},
        {fifo, "Camera pack is a FIFO (named pipe), not a file."},
        {"/dev/null", "Camera pack is not a regular file."},
    };
    for (const auto& [path, text] : others) {
        try {
            // Only std::invalid_argument is caught below. A format_error is a runtime_error, so it
            // would escape and fail the test.
            loader.load(path);
            ADD_FAILURE() << "loaded " << path;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), text);
        }
    }
}

TEST(CameraPackLoader, HeaderAndEndChunkGiveDefaultsWhenChecksumIsTheirCrc) {
    scratch_dir dir;
    const camerapack::loader loader;
    // The versions sit on and just above both thresholds, since the comparisons are strict:
    // 0x80000 still leaves the codec fields out, and 0x88000 still leaves the transfer function
    // out.
    for (std::uint32_t version : {0u, 0x80000u, 0x80001u, 0x88000u, 0x88001u}) {
        const std::uint32_t crc = zlib_crc(default_covered_bytes(version));
        const pack p = loader.load(write_pack(dir, header_and_end(version, crc)));
        EXPECT_EQ(p.checksum(), crc);
        EXPECT_EQ(p.version(), version);
        EXPECT_EQ(p.model(), "");
        EXPECT_EQ(p.gamma(), 0);
        EXPECT_EQ(p.gamut(), 0);
        EXPECT_EQ(p.data_range(), 0);
        // The default high value is 1, unlike the 0 that an incomplete clipping chunk leaves
        // there.
        EXPECT_EQ(p.clipping(), (math::vector2<float>{0.0f, 1.0f}));
        EXPECT_EQ(p.codec_colorspace(), 0);
        EXPECT_EQ(p.codec_data_range(), 2);
        EXPECT_EQ(p.codec_transfer_function(), 0);
        EXPECT_EQ(p.forward_lut().size, 0u);
        EXPECT_TRUE(p.reverse_lut().data.empty());
        EXPECT_TRUE(p.cv_to_lin().control_points().empty());
        // A curve that was never loaded keeps the spline's own defaults; read_curve is what clears
        // the flag.
        EXPECT_TRUE(p.cv_to_lin().normalized);
        EXPECT_EQ(p.lin_to_cv().boundaries(), (math::vector2<float>{0.0f, 1.0f}));
        EXPECT_EQ(p.rgb_to_xyz_matrix(), camerapack::zero_matrix);

        std::string message;
        // Flipping one bit of the right checksum is enough to make it differ, and nothing else in
        // the file changes.
        EXPECT_EQ(load_outcome(loader, write_pack(dir, header_and_end(version, crc ^ 1)), &message),
                  outcome::checksum_mismatch);
        EXPECT_EQ(message, "Checksum does not match the original file.");
    }
}

TEST(CameraPackLoader, HeaderShorterThanEightBytesReadsAsZeros) {
    scratch_dir dir;
    const camerapack::loader loader;
    // Version 0 and checksum 0 never match the defaults' CRC.
    EXPECT_EQ(load_outcome(loader, write_pack(dir, {})), outcome::checksum_mismatch);
    // Three bytes still give a version: 01 00 08 and a zero for the missing byte read as 0x80001.
    // The stored checksum is then made of missing bytes alone and reads as 0.
    EXPECT_EQ(load_outcome(loader, write_pack(dir, {1, 0, 8})), outcome::checksum_mismatch);
}

TEST(CameraPackLoader, OneByteFieldIsSignExtendedAndCoveredAsFourBytes) {
    scratch_dir dir;
    const camerapack::loader loader;
    bytes covered = default_covered_bytes(all_codec_fields);
    // The three strings before it are empty, so gamma occupies the first four covered bytes, and
    // sign extension turns its single 0xFF into four.
    covered[0] = covered[1] = covered[2] = covered[3] = 0xFF;  // gamma = -1
    bytes file;
    append_u32(file, all_codec_fields);
    append_u32(file, zlib_crc(covered));
    // A chunk of length 1 and type 4, gamma. No end chunk follows; the loop stops because no bytes
    // are left.
    append_u32(file, 1);
    append_u32(file, 4);
    file.push_back(0xFF);
    const pack p = loader.load(write_pack(dir, file));
    EXPECT_EQ(p.gamma(), -1);
}

// Each chunk type written with two different values: the first must load and
// read back; the second, stored with the first one's checksum, must fail when
// the checksum covers that type and load otherwise.
struct chunk_case {
    // Also becomes part of the test's name, so it must be unique and consist of letters, digits
    // and underscores.
    const char* name;
    std::uint32_t version;
    // Adds the chunk under test, with variant 0 or 1 choosing its value. It runs after a model
    // chunk has been written.
    std::function<void(camera_pack_writer&, int variant)> write;
    // Whether changing the value from variant 0 to variant 1 must change the checksum.
    bool covered;
    // May be null, and is then skipped: pack has no getter for manufacturer or profile, and
    // unknown chunks leave nothing to read back.
    std::function<void(const pack&, int variant)> check;
};

// Test names and failure messages show the case's name, never its raw bytes.
void PrintTo(const chunk_case& c, std::ostream* os) { *os << c.name; }

// The variants differ in three diagonal elements; the other thirteen are the same.
math::matrix4<float> sample_matrix(int variant) {
    const float s = variant == 0 ? 1.0f : 1.5f;
    return {0.41f * s, 0.36f, 0.18f, 0, 0.21f, 0.72f * s, 0.07f, 0, 0.02f, 0.12f, 0.95f * s, 0, 0, 0, 0, 1};
}

std::vector<float> sample_lut_values(int variant) {
    // Four channels for 2^3 = 8 lattice points, which makes 32 values and fits the size of 2 that
    // the LUT cases pass to the writer.
    std::vector<float> v(4 * 8);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i) * (variant == 0 ? 0.03f : 0.04f);
    return v;
}

std::vector<math::vector2<float>> sample_points(int variant) {
    // The variants differ in a single y, so the checksum has to take in the middle point too and
    // not just the ends.
    return {{0.0f, 0.0f}, {0.5f, variant == 0 ? 0.18f : 0.2f}, {1.0f, 4.0f}};
}

std::vector<chunk_case> chunk_cases() {
    using ct = chunk_type;
    auto byte = [](ct type, std::int8_t a, std::int8_t b) {
        // The returned function outlives this call, so it must capture type, a and b by value.
        return [=](camera_pack_writer& w, int v) { w.byte_field(type, v == 0 ? a : b); };
    };
    return {
        {"manufacturer", all_codec_fields, [](camera_pack_writer& w, int v) { w.manufacturer(v ? "ARRI" : "Sony"); },
         true, nullptr},
        {"model", all_codec_fields, [](camera_pack_writer& w, int v) { w.model(v ? "B" : "A"); }, true,
         [](const pack& p, int v) { EXPECT_EQ(p.model(), v ? "B" : "A"); }},
        {"profile", all_codec_fields, [](camera_pack_writer& w, int v) { w.profile(v ? "Y" : "X"); }, true, nullptr},
        {"gamma", all_codec_fields, byte(ct::gamma, 2, 5), true,
         [](const pack& p, int v) { EXPECT_EQ(p.gamma(), v ? 5 : 2); }},
        {"gamut", all_codec_fields, byte(ct::gamut, 3, 6), true,
         [](const pack& p, int v) { EXPECT_EQ(p.gamut(), v ? 6 : 3); }},
        {"data_range", all_codec_fields, byte(ct::data_range, 0, 1), true,
         [](const pack& p, int v) { EXPECT_EQ(p.data_range(), v); }},
        {"rgb_to_xyz_matrix", all_codec_fields,
         [](camera_pack_writer& w, int v) { w.matrix(ct::rgb_to_xyz_matrix, sample_matrix(v)); }, true,
         [](const pack& p, int v) { EXPECT_EQ(p.rgb_to_xyz_matrix(), sample_matrix(v)); }},
        {"xyz_to_rgb_matrix", all_codec_fields,
         [](camera_pack_writer& w, int v) { w.matrix(ct::xyz_to_rgb_matrix, sample_matrix(v)); }, true,
         [](const pack& p, int v) { EXPECT_EQ(p.xyz_to_rgb_matrix(), sample_matrix(v)); }},
        {"clipping_not_covered", all_codec_fields,
         [](camera_pack_writer& w, int v) { w.clipping(v ? 0.1f : 0.0f, v ? 0.9f : 0.95f); }, false,
         [](const pack& p, int v) {
             // Variant 1 is stored under the checksum of variant 0 and must load all the same,
             // because clipping is not covered.
             EXPECT_EQ(p.clipping(), (math::vector2<float>{v ? 0.1f : 0.0f, v ? 0.9f : 0.95f}));
         }},
        {"cv_to_lin_own_curve", all_codec_fields,
         [](camera_pack_writer& w, int v) { w.curve(ct::cv_to_lin, sample_points(v)); }, true,
         [](const pack& p, int v) { EXPECT_EQ(p.cv_to_lin().control_points(), sample_points(v)); }},
        {"lin_to_cv_own_curve", all_codec_fields,
         [](camera_pack_writer& w, int v) { w.curve(ct::lin_to_cv, sample_points(v)); }, true,
         [](const pack& p, int v) { EXPECT_EQ(p.lin_to_cv().control_points(), sample_points(v)); }},
        {"cv_to_lin_with_named_gamma_not_covered", all_codec_fields,
         [](camera_pack_writer& w, int v) {
             // Gamma 2 takes the curves out of the checksum, yet the curve is still loaded and can
             // be read back.
             w.byte_field(ct::gamma, 2).curve(ct::cv_to_lin, sample_points(v));
         },
         false, [](const pack& p, int v) { EXPECT_EQ(p.cv_to_lin().control_points(), sample_points(v)); }},
        {"lin_to_cv_with_named_gamma_not_covered", all_codec_fields,
         [](camera_pack_writer& w, int v) {
             // The same with the gamma chunk after the curve: coverage follows the finished pack,
             // not the order of the chunks.
             w.curve(ct::lin_to_cv, sample_points(v)).byte_field(ct::gamma, 2);
         },
         false, [](const pack& p, int v) { EXPECT_EQ(p.lin_to_cv().control_points(), sample_points(v)); }},
        {"forward_lut", all_codec_fields,
         [](camera_pack_writer& w, int v) { w.lut(ct::forward_lut, 4, 2, sample_lut_values(v)); }, true,
         [](const pack& p, int v) {
             EXPECT_EQ(p.forward_lut().channels, 4);
             EXPECT_EQ(p.forward_lut().size, 2u);
             EXPECT_EQ(p.forward_lut().data, sample_lut_values(v));
         }},
        {"reverse_lut", all_codec_fields,
         [](camera_pack_writer& w, int v) { w.lut(ct::reverse_lut, 4, 2, sample_lut_values(v)); }, true,
         [](const pack& p, int v) { EXPECT_EQ(p.reverse_lut().data, sample_lut_values(v)); }},
        {"codec_colorspace_0x80001", 0x80001, byte(ct::codec_colorspace, 12, 15), true,
         [](const pack& p, int v) { EXPECT_EQ(p.codec_colorspace(), v ? 15 : 12); }},
        {"codec_colorspace_0x80000_not_covered", 0x80000, byte(ct::codec_colorspace, 12, 15), false,
         [](const pack& p, int v) { EXPECT_EQ(p.codec_colorspace(), v ? 15 : 12); }},
        {"codec_data_range_0x80001", 0x80001, byte(ct::codec_data_range, 0, 1), true,
         [](const pack& p, int v) { EXPECT_EQ(p.codec_data_range(), v); }},
        {"codec_data_range_0x80000_not_covered", 0x80000, byte(ct::codec_data_range, 0, 1), false,
         [](const pack& p, int v) { EXPECT_EQ(p.codec_data_range(), v); }},
        {"codec_transfer_0x88001", 0x88001, byte(ct::codec_transfer_function, 17, 24), true,
         [](const pack& p, int v) { EXPECT_EQ(p.codec_transfer_function(), v ? 24 : 17); }},
        {"codec_transfer_0x88000_not_covered", 0x88000, byte(ct::codec_transfer_function, 17, 24), false,
         [](const pack& p, int v) { EXPECT_EQ(p.codec_transfer_function(), v ? 24 : 17); }},
        {"codec_transfer_0x80001_not_covered", 0x80001, byte(ct::codec_transfer_function, 17, 24), false,
         [](const pack& p, int v) { EXPECT_EQ(p.codec_transfer_function(), v ? 24 : 17); }},
        {"target_gamma", all_codec_fields, byte(ct::target_gamma, 18, 19), true,
         [](const pack& p, int v) {
             EXPECT_EQ(p.target_gamma(), v ? 19 : 18);
             // The handler serves both variants, so this shows that the target value did not land
             // in the plain field.
             EXPECT_EQ(p.gamma(), 0);
         }},
        {"target_gamut", all_codec_fields, byte(ct::target_gamut, 14, 13), true,
         [](const pack& p, int v) {
             EXPECT_EQ(p.target_gamut(), v ? 13 : 14);
             EXPECT_EQ(p.gamut(), 0);
         }},
        {"target_rgb_to_xyz_matrix", all_codec_fields,
         [](camera_pack_writer& w, int v) { w.matrix(ct::target_rgb_to_xyz_matrix, sample_matrix(v)); }, true,
         [](const pack& p, int v) {
             EXPECT_EQ(p.target_rgb_to_xyz_matrix(), sample_matrix(v));
             // The plain matrix keeps its zero default, so the target bit did select the other
             // setter.
             EXPECT_EQ(p.rgb_to_xyz_matrix(), camerapack::zero_matrix);
         }},
        {"target_xyz_to_rgb_matrix", all_codec_fields,
         [](camera_pack_writer& w, int v) { w.matrix(ct::target_xyz_to_rgb_matrix, sample_matrix(v)); }, true,
         [](const pack& p, int v) {
             EXPECT_EQ(p.target_xyz_to_rgb_matrix(), sample_matrix(v));
             EXPECT_EQ(p.xyz_to_rgb_matrix(), camerapack::zero_matrix);
         }},
        {"unknown_type_9_not_covered", all_codec_fields,
         [](camera_pack_writer& w, int v) { w.raw_chunk(9, bytes(4, v ? 0xAA : 0x55)); }, false, nullptr},
        {"unknown_type_12_not_covered", all_codec_fields,
         [](camera_pack_writer& w, int v) { w.raw_chunk(12, bytes(v ? 100 : 1, 7)); }, false, nullptr},
        {"unknown_type_large_not_covered", all_codec_fields,
         [](camera_pack_writer& w, int v) { w.raw_chunk(0x7fffffff, bytes(v ? 3 : 0, 1)); }, false, nullptr},
    };
}

class ChunkTypes : public ::testing::TestWithParam<chunk_case> {};

TEST_P(ChunkTypes, LoadsItsValueAndChangesTheChecksumExactlyWhenCovered) {
    const chunk_case& c = GetParam();
    scratch_dir dir;
    const camerapack::loader loader;

    camera_pack_writer first(c.version);
    // Gives both files a known chunk besides the one under test. In the model case the chunk
    // written next replaces it.
    first.model("M");
    c.write(first, 0);
    first.end();
    const pack p0 = loader.load(write_pack(dir, first.file()));
    // The load above has already compared the stored checksum; this compares the pack's own result
    // with the writer's.
    EXPECT_EQ(p0.checksum(), first.checksum());
    if (c.check) c.check(p0, 0);

    camera_pack_writer second(c.version);
    second.model("M");
    c.write(second, 1);
    second.end();
    // The file holds the second value under the first value's checksum, so whether it loads
    // depends on the checksum covering that chunk.
    const std::string changed = write_pack(dir, second.file_with_checksum(first.checksum()), "changed.pack");
    if (c.covered) {
        EXPECT_EQ(load_outcome(loader, changed), outcome::checksum_mismatch);
    } else {
        // Loading is not enough: the check with variant 1 shows that the uncovered value was
        // applied and not dropped.
        const pack p1 = loader.load(changed);
        if (c.check) c.check(p1, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryChunkType, ChunkTypes, ::testing::ValuesIn(chunk_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CameraPackLoader, PackWithEveryChunkTypeMatchesAnIndependentCrc) {
    scratch_dir dir;
    const camerapack::loader loader;
    // end() adds the closing chunk, which every_chunk_pack leaves to its caller.
    const camera_pack_writer w = every_chunk_pack().end();
    const pack p = loader.load(write_pack(dir, w.file()));
    // The expected value comes from the writer, so both sides have to agree on field order and
    // widths.
    EXPECT_EQ(p.checksum(), w.checksum());
    EXPECT_EQ(p.model(), "Cam One");
    EXPECT_EQ(p.gamut(), 3);
    EXPECT_EQ(p.target_gamut(), 14);
    EXPECT_EQ(p.codec_transfer_function(), 17);
    EXPECT_EQ(p.clipping(), (math::vector2<float>{0.05f, 0.95f}));
}

TEST(CameraPackLoader, LaterChunkReplacesEarlierAndOrderDoesNotMatter) {
    scratch_dir dir;
    const camerapack::loader loader;
    camera_pack_writer w(all_codec_fields);
    // The codec field comes before gamma and model here, while the checksum takes model first and
    // the codec fields last.
    w.byte_field(chunk_type::codec_colorspace, 15).byte_field(chunk_type::gamma, 4).model("Z");
    // The second gamma chunk overwrites the 4 set before, and the checksum sees just the final 2.
    w.byte_field(chunk_type::gamma, 2).end();
    const pack p = loader.load(write_pack(dir, w.file()));
    EXPECT_EQ(p.gamma(), 2);
    EXPECT_EQ(p.codec_colorspace(), 15);
    EXPECT_EQ(p.model(), "Z");
}

TEST(CameraPackLoader, FileWithoutEndChunkLoadsEachChunkOnce) {
    scratch_dir dir;
    const camerapack::loader loader;
    camera_pack_writer w = every_chunk_pack();
    // Without an end chunk the loop stops when the last payload has brought the remaining bytes to
    // 0.
    const pack p = loader.load(write_pack(dir, w.file()));
    EXPECT_EQ(p.checksum(), w.checksum());
    // A tail shorter than a chunk header is no chunk.
    w.trailing_bytes({1, 2, 3, 4, 5, 6, 7});
    // Seven bytes are one short of a chunk header, so the loop ends and the checksum stays the
    // same.
    EXPECT_EQ(loader.load(write_pack(dir, w.file())).checksum(), w.checksum());
}

TEST(CameraPackLoader, NothingAfterTheEndChunkIsRead) {
    scratch_dir dir;
    const camerapack::loader loader;
    camera_pack_writer w = every_chunk_pack();
    // An end chunk that claims more bytes than the file has, followed by a
    // gamma chunk and garbage: neither its payload nor the rest is read.
    w.end(0xFFFFFFFF).byte_field(chunk_type::gamma, 5).trailing_bytes(bytes(100, 0xEE));
    bytes file = w.file();
    // The checksum of the same chunks without the gamma chunk that follows the end, which is what
    // the loader must arrive at.
    const std::uint32_t before_gamma = every_chunk_pack().checksum();
    // Bytes 4 to 7 of the header hold the stored checksum, lowest byte first; the writer's own
    // value is replaced there.
    file[4] = static_cast<unsigned char>(before_gamma);
    file[5] = static_cast<unsigned char>(before_gamma >> 8);
    file[6] = static_cast<unsigned char>(before_gamma >> 16);
    file[7] = static_cast<unsigned char>(before_gamma >> 24);
    const pack p = loader.load(write_pack(dir, file));
    // Had the loader read past the end chunk, this would be 5.
    EXPECT_EQ(p.gamma(), 0);
}

TEST(CameraPackLoader, CurveOfThreePairsIsEvaluatedAtRawX) {
    scratch_dir dir;
    const camerapack::loader loader;
    camera_pack_writer w(all_codec_fields);
    w.curve(chunk_type::cv_to_lin, {{0.1f, 1.0f}, {0.3f, 2.0f}, {0.7f, 6.0f}}).end();
    const pack p = loader.load(write_pack(dir, w.file()));
    const auto& curve = p.cv_to_lin();
    EXPECT_EQ(curve.control_points().size(), 3u);
    // The boundaries are the x values of the first and last point.
    EXPECT_EQ(curve.boundaries(), (math::vector2<float>{0.1f, 0.7f}));
    EXPECT_FALSE(curve.normalized);
    // 0.2 lies halfway between 0.1 and 0.3, so y is halfway between 1 and 2. Below, 0.5 is halfway
    // between 0.3 and 0.7, giving 4 from 2 and 6.
    EXPECT_FLOAT_EQ(curve(0.2f).y, 1.5f);
    EXPECT_FLOAT_EQ(curve(0.5f).y, 4.0f);
}

TEST(CameraPackLoader, ShortClippingChunkLeavesMissingValuesAtZero) {
    scratch_dir dir;
    const camerapack::loader loader;
    camera_pack_writer w(all_codec_fields);
    // Four bytes hold the low value alone; the high value is missing.
    bytes four;
    testdata::put_f32(four, 0.25f);
    w.raw_chunk(static_cast<std::uint32_t>(chunk_type::clipping), four).end();
    EXPECT_EQ(loader.load(write_pack(dir, w.file())).clipping(), (math::vector2<float>{0.25f, 0.0f}));
    camera_pack_writer empty(all_codec_fields);
    empty.raw_chunk(static_cast<std::uint32_t>(chunk_type::clipping), {}).end();
    // An empty clipping chunk differs from none at all: it sets both values to 0, where a pack
    // without the chunk keeps 0 and 1.
    EXPECT_EQ(loader.load(write_pack(dir, empty.file())).clipping(), (math::vector2<float>{0.0f, 0.0f}));
}

TEST(CameraPackLoader, ExtraBytesOfAOneByteChunkAreIgnored) {
    scratch_dir dir;
    const camerapack::loader loader;
    camera_pack_writer w(all_codec_fields);
    // Supplies the checksum of a pack whose gamut chunk is one byte long. The four-byte chunk must
    // match it, because just the first byte, 6, reaches the pack.
    camera_pack_writer reference(all_codec_fields);
    reference.byte_field(chunk_type::gamut, 6);
    w.raw_chunk(static_cast<std::uint32_t>(chunk_type::gamut), {6, 1, 2, 3}).end();
    EXPECT_EQ(loader.load(write_pack(dir, w.file_with_checksum(reference.checksum()))).gamut(), 6);
}

TEST(CameraPack, MovedPackKeepsItsValues) {
    scratch_dir dir;
    const camerapack::loader loader;
    const camera_pack_writer w = every_chunk_pack().end();
    pack p = loader.load(write_pack(dir, w.file()));
    const pack moved = std::move(p);
    // The checksum is computed afresh from the moved-to pack, so a covered field lost in the move
    // would change it.
    EXPECT_EQ(moved.checksum(), w.checksum());
    // 4 channels * 2^3 points = 32 floats.
    EXPECT_EQ(moved.forward_lut().data.size(), 32u);
}

}  // namespace
