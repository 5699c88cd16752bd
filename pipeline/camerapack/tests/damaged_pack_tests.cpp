#include <gtest/gtest.h>

#include "pipeline/camerapack/tests/pack_test_support.h"

namespace {

using namespace pack_test;
using testdata::camera_pack_writer;

bytes lut_record(std::uint32_t channels, std::uint32_t size, std::size_t value_count) {
    bytes b;
    testdata::put_u32(b, channels);
    testdata::put_u32(b, size);
    for (std::size_t i = 0; i < value_count; ++i) testdata::put_f32(b, 0.5f);
    return b;
}

struct malformed_case {
    const char* name;
    std::uint32_t type;
    bytes payload;
    const char* message;
};

std::vector<malformed_case> malformed_cases() {
    const auto t = [](chunk_type c) { return static_cast<std::uint32_t>(c); };
    return {
        {"matrix_63_bytes", t(chunk_type::rgb_to_xyz_matrix), bytes(63, 0), "Invalid camera pack: matrix chunk is not 64 bytes."},
        {"matrix_65_bytes", t(chunk_type::xyz_to_rgb_matrix), bytes(65, 0), "Invalid camera pack: matrix chunk is not 64 bytes."},
        {"target_matrix_0_bytes", t(chunk_type::target_rgb_to_xyz_matrix), {}, "Invalid camera pack: matrix chunk is not 64 bytes."},
        {"gamma_empty", t(chunk_type::gamma), {}, "Invalid camera pack: one-byte chunk is empty."},
        {"target_gamut_empty", t(chunk_type::target_gamut), {}, "Invalid camera pack: one-byte chunk is empty."},
        {"codec_transfer_empty", t(chunk_type::codec_transfer_function), {}, "Invalid camera pack: one-byte chunk is empty."},
        {"clipping_9_bytes", t(chunk_type::clipping), bytes(9, 0), "Invalid camera pack: clipping chunk longer than 8 bytes."},
        {"curve_empty", t(chunk_type::cv_to_lin), {}, "Invalid camera pack: curve chunk does not hold whole point pairs."},
        {"curve_partial_pair", t(chunk_type::lin_to_cv), bytes(12, 0), "Invalid camera pack: curve chunk does not hold whole point pairs."},
        {"curve_short", t(chunk_type::cv_to_lin), bytes(7, 0), "Invalid camera pack: curve chunk does not hold whole point pairs."},
        {"lut_without_header", t(chunk_type::forward_lut), bytes(7, 0), "Invalid camera pack: LUT record shorter than its header."},
        {"lut_three_channels", t(chunk_type::forward_lut), lut_record(3, 2, 24), "Invalid camera pack: LUT channel count is not 4."},
        {"lut_negative_channels", t(chunk_type::reverse_lut), lut_record(0xFFFFFFFC, 2, 0), "Invalid camera pack: LUT channel count is not 4."},
        {"lut_size_0", t(chunk_type::forward_lut), lut_record(4, 0, 0), "Invalid camera pack: LUT size out of range."},
        {"lut_size_1", t(chunk_type::forward_lut), lut_record(4, 1, 4), "Invalid camera pack: LUT size out of range."},
        {"lut_size_257", t(chunk_type::reverse_lut), lut_record(4, 257, 0), "Invalid camera pack: LUT size out of range."},
        // 4 * 2^32 cubed would overflow any count; it is refused by size first.
        {"lut_size_overflowing", t(chunk_type::reverse_lut), lut_record(4, 0x80000000, 0), "Invalid camera pack: LUT size out of range."},
        {"lut_values_missing", t(chunk_type::forward_lut), lut_record(4, 2, 31), "Invalid camera pack: LUT record length does not match its size."},
        {"lut_values_extra", t(chunk_type::forward_lut), lut_record(4, 2, 33), "Invalid camera pack: LUT record length does not match its size."},
    };
}

class MalformedChunks : public ::testing::TestWithParam<malformed_case> {};

TEST_P(MalformedChunks, AreRefusedWithAClearFormatError) {
    const malformed_case& c = GetParam();
    scratch_dir dir;
    const camerapack::loader loader;
    camera_pack_writer w(0x88001);
    w.model("M").raw_chunk(c.type, c.payload).end();
    std::string message;
    EXPECT_EQ(load_outcome(loader, dir.write("bad.pack", w.file()), &message), outcome::format_error);
    EXPECT_EQ(message, c.message);
}

INSTANTIATE_TEST_SUITE_P(PayloadsTheirTypeCannotHold, MalformedChunks, ::testing::ValuesIn(malformed_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DamagedPack, ChunkClaimingMoreThanTheFileHoldsIsRefusedBeforeAllocating) {
    scratch_dir dir;
    const camerapack::loader loader;
    for (std::uint32_t type : {2u, 7u, 14u, 16u, 9u, 0x12345678u}) {
        for (std::uint32_t length : {0xFFFFFFFFu, 0x7FFFFFFFu, 101u}) {
            bytes file;
            testdata::put_u32(file, 0x88001);
            testdata::put_u32(file, 0);
            testdata::put_u32(file, length);
            testdata::put_u32(file, type);
            file.resize(file.size() + 100, 0);
            std::string message;
            EXPECT_EQ(load_outcome(loader, dir.write("long.pack", file), &message), outcome::format_error)
                << type << " " << length;
            EXPECT_EQ(message, "Invalid camera pack: chunk longer than the rest of the file.");
        }
    }
}

// Cutting a pack anywhere before its end chunk loses a covered value (the last
// chunk is covered), so the load fails; from the end chunk on, every chunk is
// there and it loads.
TEST(DamagedPack, TruncationAtEveryOffsetFailsCleanlyOrLoadsTheWholePack) {
    scratch_dir dir;
    const camerapack::loader loader;
    const camera_pack_writer w = every_chunk_pack().end();
    const bytes full = w.file();
    const std::size_t end_chunk_offset = full.size() - 8;
    for (std::size_t length = 0; length <= full.size(); ++length) {
        const outcome o = load_outcome(loader, dir.write("cut.pack", testdata::truncated(full, length)));
        if (length >= end_chunk_offset) {
            EXPECT_EQ(o, outcome::loaded) << length;
        } else {
            EXPECT_TRUE(o == outcome::checksum_mismatch || o == outcome::format_error) << length;
        }
    }
}

TEST(DamagedPack, CorruptionAtEveryByteGivesAPackOrAChecksumOrFormatError) {
    scratch_dir dir;
    const camerapack::loader loader;
    const bytes full = every_chunk_pack().end().file();
    std::size_t failures = 0, cases = 0;
    for (std::size_t offset = 0; offset < full.size(); ++offset) {
        for (unsigned char mask : {0x01, 0xFF}) {
            const outcome o =
                load_outcome(loader, dir.write("flip.pack", testdata::with_byte_flipped(full, offset, mask)));
            ASSERT_NE(o, outcome::other) << offset;
            failures += o != outcome::loaded;
            ++cases;
        }
    }
    // Only the version's unused bits, the clipping and unknown payloads and the
    // end chunk's length are uncovered; nearly every flip must be caught.
    EXPECT_GT(failures, cases * 9 / 10);
}

}  // namespace
