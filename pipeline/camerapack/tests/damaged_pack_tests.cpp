/*
 * Writes broken and extreme camera packs to a scratch directory, loads them by path and pins how
 * the load ends. Packs come from camera_pack_writer, or from header_and_chunk when a chunk length
 * has to lie, and load_outcome turns the result into an enum value and a message. Payload faults
 * are rows of a table that drives one parameterised test, while limits, truncation and byte
 * corruption have tests of their own. Many tests compare the error text word for word, so
 * rewording a loader message breaks them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "pipeline/camerapack/tests/pack_test_support.h"

namespace {

using namespace pack_test;
using testdata::camera_pack_writer;

// The value count is separate from the declared size so that a record can contradict itself. A
// consistent record holds channels * size^3 values: 4 channels at size 2 need 32, which is why the
// table uses 31 and 33 for the length errors.
bytes lut_record(std::uint32_t channels, std::uint32_t size, std::size_t value_count) {
    bytes b;
    testdata::put_u32(b, channels);
    testdata::put_u32(b, size);
    for (std::size_t i = 0; i < value_count; ++i) testdata::put_f32(b, 0.5f);
    return b;
}

// One row of the table: a payload for one chunk type and the exact text the loader must give for
// it. The type is a raw integer because raw_chunk takes it that way.
struct malformed_case {
    const char* name;
    std::uint32_t type;
    bytes payload;
    const char* message;
};

// Rows are built so that the named fault is the one reported. The three-channel LUT carries 3 *
// 2^3 = 24 values and the size 1 LUT carries 4, so their lengths agree with their headers. The
// size 257 row has no values at all yet expects the size message, so the loader must judge size
// before length. Limits are passed by the smallest step where possible: 4097 text bytes, 9
// clipping bytes, 1048577 curve points.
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
        {"model_4097_bytes", t(chunk_type::model), bytes(4097, 'm'), "Invalid camera pack: text chunk longer than 4096 bytes."},
        {"manufacturer_64_kib", t(chunk_type::manufacturer), bytes(65536, 'a'), "Invalid camera pack: text chunk longer than 4096 bytes."},
        {"profile_4097_bytes", t(chunk_type::profile), bytes(4097, 'p'), "Invalid camera pack: text chunk longer than 4096 bytes."},
        {"curve_over_a_million_points", t(chunk_type::cv_to_lin), bytes(8 * ((1u << 20) + 1), 0), "Invalid camera pack: curve chunk holds more than 1048576 points."},
    };
}

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// malformed_case. Without it a failure would print the raw bytes of the struct.
void PrintTo(const malformed_case& c, std::ostream* os) { *os << c.name; }

class MalformedChunks : public ::testing::TestWithParam<malformed_case> {};

TEST_P(MalformedChunks, AreRefusedWithAClearFormatError) {
    const malformed_case& c = GetParam();
    scratch_dir dir;
    const camerapack::loader loader;
    camera_pack_writer w(0x88001);
    // The model chunk before the payload and the end chunk after it are well formed, so the
    // refusal can be put down to the payload under test.
    w.model("M").raw_chunk(c.type, c.payload).end();
    std::string message;
    EXPECT_EQ(load_outcome(loader, dir.write("bad.pack", w.file()), &message), outcome::format_error);
    EXPECT_EQ(message, c.message);
}

// The generator turns the row name into the test name, so names must be unique and hold nothing
// but letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(PayloadsTheirTypeCannotHold, MalformedChunks, ::testing::ValuesIn(malformed_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A pack header (checksum 0) and the header of one chunk of `length` bytes.
bytes header_and_chunk(std::uint32_t length, std::uint32_t type) {
    // Gives 16 bytes: 8 for the pack header and 8 for the chunk header. The length is written as
    // given, with no payload added, so the caller decides whether the claim is true.
    bytes file;
    testdata::put_u32(file, 0x88001);
    testdata::put_u32(file, 0);
    testdata::put_u32(file, length);
    testdata::put_u32(file, type);
    return file;
}

TEST(DamagedPack, ChunkClaimingMoreThanTheFileHoldsIsRefusedBeforeAllocating) {
    scratch_dir dir;
    const camerapack::loader loader;
    // The refusal must not depend on the type, so the list includes 9, which every_chunk_pack uses
    // as its unknown chunk.
    for (std::uint32_t type : {2u, 7u, 14u, 16u, 9u, 0x12345678u}) {
        // With 100 bytes after the chunk header, 101 is the smallest false claim. The other two
        // are the largest unsigned and signed 32-bit values, where careless offset arithmetic
        // would wrap.
        for (std::uint32_t length : {0xFFFFFFFFu, 0x7FFFFFFFu, 101u}) {
            bytes file = header_and_chunk(length, type);
            file.resize(file.size() + 100, 0);
            std::string message;
            EXPECT_EQ(load_outcome(loader, dir.write("long.pack", file), &message), outcome::format_error)
                << type << " " << length;
            EXPECT_EQ(message, "Invalid camera pack: chunk longer than the rest of the file.");
        }
    }
}

// A file of `apparent` bytes that holds only `head` on disk: the rest is a hole
// that reads as zeros and costs nothing to make.
std::string sparse_file(const scratch_dir& dir, const std::string& name, const bytes& head, std::uint64_t apparent) {
    // The file must exist before resize_file can grow it, and the bytes added by growing read as
    // zeros.
    const std::string path = dir.write(name, head);
    std::filesystem::resize_file(path, apparent);
    return path;
}

TEST(HostilePack, ZerosAreRefusedAfterAtMostTheChunkLimit) {
    // Zeros read as empty chunks of type 0 (unknown, skipped). Without a limit
    // 300 MB of them cost millions of reads before the checksum fails.
    scratch_dir dir;
    const camerapack::loader loader;
    // The first size is the 8-byte header plus 4097 empty chunks of 8 bytes, 32784 bytes in all,
    // just one chunk over the limit. The second stays below the file size limit of 671088640
    // bytes, so the chunk count has to stop it.
    for (std::uint64_t size : {std::uint64_t{8} + 8 * 4097, std::uint64_t{300} << 20}) {
        std::string message;
        EXPECT_EQ(load_outcome(loader, sparse_file(dir, "zeros.pack", {}, size), &message), outcome::format_error)
            << size;
        EXPECT_EQ(message, "Invalid camera pack: more than 4096 chunks.") << size;
    }
}

TEST(HostilePack, PackOfExactlyTheChunkLimitStillLoads) {
    // 4096 chunks in all: unknown empty chunks, the model and the end chunk.
    scratch_dir dir;
    const camerapack::loader loader;
    camera_pack_writer w(0x88001);
    w.model("Many");
    // One model chunk, 4094 unknown chunks and the end chunk make 4096. The second pack has one
    // more unknown chunk, 4097 in all, and must fail.
    for (int i = 0; i < 4094; ++i) w.raw_chunk(9, {});
    w.end();
    EXPECT_EQ(load_outcome(loader, dir.write("many.pack", w.file())), outcome::loaded);
    camera_pack_writer over(0x88001);
    over.model("Many");
    for (int i = 0; i < 4095; ++i) over.raw_chunk(9, {});
    over.end();
    EXPECT_EQ(load_outcome(loader, dir.write("over.pack", over.file())), outcome::format_error);
}

TEST(HostilePack, FileBeyondTheSizeLimitIsRefusedBeforeReading) {
    // A 4 KB file whose one text chunk claims 1 GiB and whose hole makes the
    // claim look true.
    scratch_dir dir;
    const camerapack::loader loader;
    bytes head = header_and_chunk(1u << 30, static_cast<std::uint32_t>(chunk_type::model));
    head.resize(4096, 'x');
    // The 16 header bytes plus the claimed 2^30 give the 1073741840 in the expected message. As
    // the claim fits the file exactly, the check against the rest of the file cannot be what
    // refuses it.
    const std::uint64_t size = 16 + (std::uint64_t{1} << 30);
    std::string message;
    EXPECT_EQ(load_outcome(loader, sparse_file(dir, "huge-text.pack", head, size), &message), outcome::format_error);
    EXPECT_EQ(message, "Camera pack is too large: 1073741840 bytes, at most 671088640.");
}

TEST(HostilePack, TextOfExactlyTheLimitLoads) {
    scratch_dir dir;
    const camerapack::loader loader;
    const std::string name(4096, 'n');
    camera_pack_writer w(0x88001);
    w.manufacturer(name).model(name).profile(name).end();
    // Calls load directly because the pack itself is needed; an exception here fails the test.
    // This is the accepting side of the 4097-byte rows in malformed_cases.
    const camerapack::pack p = loader.load(dir.write("long-names.pack", w.file()));
    EXPECT_EQ(p.model(), name);
}

TEST(HostilePack, LutRecordLongerThanTheLargestLatticeIsRefusedBeforeAllocating) {
    // The file (a hole after the chunk header) holds what the record claims.
    scratch_dir dir;
    const camerapack::loader loader;
    const bytes file = header_and_chunk(static_cast<std::uint32_t>(camerapack::max_lut_record_bytes + 4),
                                        static_cast<std::uint32_t>(chunk_type::forward_lut));
    std::string message;
    // The file is 16 header bytes plus the claimed max_lut_record_bytes + 4, hence the 20. A
    // shorter file would be refused for a chunk longer than the rest of the file instead.
    EXPECT_EQ(load_outcome(loader, sparse_file(dir, "lut.pack", file, camerapack::max_lut_record_bytes + 20), &message),
              outcome::format_error);
    EXPECT_EQ(message, "Invalid camera pack: LUT size out of range.");
}

// Cutting a pack anywhere before its end chunk loses a covered value (the last
// chunk is covered), so the load fails; from the end chunk on, every chunk is
// there and it loads.
TEST(DamagedPack, TruncationAtEveryOffsetFailsCleanlyOrLoadsTheWholePack) {
    scratch_dir dir;
    const camerapack::loader loader;
    const camera_pack_writer w = every_chunk_pack().end();
    const bytes full = w.file();
    // The end chunk is a bare 8-byte header without payload. A cut exactly at this offset removes
    // it whole, and a cut up to 7 bytes later leaves part of it; both must still load.
    const std::size_t end_chunk_offset = full.size() - 8;
    // Runs from the empty file to the uncut one, hence the <=. The same file name is reused, so
    // each load has to finish before the next write.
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
            // A flip may load or be refused in a known way, but any other exception, such as a
            // failed allocation, ends the test at once and reports the offset.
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
