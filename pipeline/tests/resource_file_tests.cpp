/*
 * Tests reading a resource file, undoing its byte substitution and decompressing it, each as a
 * separate step. Inputs come from fixed seeds, and expected results are worked out in the test
 * from the same data. Refusals with a known text go through thrown_text(); for broken gzip data
 * only the exception's type, CryptoPP::Exception, is checked.
 */
#include "pipeline/resource_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <random>
#include <stdexcept>

#include <sys/stat.h>

#include <crypto++/cryptlib.h>
#include <gtest/gtest.h>

#include "pipeline/tests/scratch_dir.h"
#include "tools/resource_writer.h"

namespace {

using bytes = std::vector<unsigned char>;
using VelmoraCore::scramble_trailer_size;

// An exception of another type passes through and fails the test; when nothing is thrown, the
// returned marker fails the comparison.
template <typename Exception, typename F>
std::string thrown_text(F&& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.what();
    }
    return "<nothing thrown>";
}

bytes random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    bytes b(n);
    for (auto& c : b) c = static_cast<unsigned char>(rng());
    return b;
}

TEST(LoadFile, ReturnsEveryByteOfTheFile) {
    scratch_dir dir;
    const bytes content = random_bytes(70000, 1);
    EXPECT_EQ(VelmoraCore::load_file(dir.write("a.bin", content)), content);
    EXPECT_TRUE(VelmoraCore::load_file(dir.write("empty.bin", {})).empty());
}

TEST(LoadFile, MissingFileNamesPathAndSystemError) {
    scratch_dir dir;
    const std::string path = (dir.path() / "missing.bin").string();
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { VelmoraCore::load_file(path); }),
              path + ": " + std::strerror(ENOENT));
}

TEST(LoadFile, FolderIsRefusedInsteadOfReadAsHugeFile) {
    scratch_dir dir;
    const std::string path = dir.path().string();
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { VelmoraCore::load_file(path); }),
              path + ": " + std::strerror(EISDIR));
}

TEST(LoadFile, FifoIsRefusedWithoutWaitingForAWriter) {
    scratch_dir dir;
    const std::string path = (dir.path() / "fifo").string();
    // Opening a FIFO to read normally blocks until someone opens it to write, and nobody does
    // here, so a blocking open would hang the test.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { VelmoraCore::load_file(path); }), path + ": not a regular file");
}

// The substitution table sits in the first 256 bytes of the trailer; the
// trailer's remaining bytes must not matter.
TEST(UnscrumbleData, ReplacesEachPayloadByteThroughTheTrailerTable) {
    bytes table(256);
    // A shuffled 0 to 255 gives a one-to-one table; the expected output is looked up in this same
    // table, so the shuffle's order does not matter.
    std::iota(table.begin(), table.end(), 0);
    std::shuffle(table.begin(), table.end(), std::mt19937(7));
    const bytes payload = random_bytes(1000, 2);

    bytes file = payload;
    file.insert(file.end(), table.begin(), table.end());
    const bytes filler = random_bytes(scramble_trailer_size - 256, 3);
    file.insert(file.end(), filler.begin(), filler.end());

    const bytes out = VelmoraCore::unscrumble_data(file);
    ASSERT_EQ(out.size(), payload.size());
    for (std::size_t i = 0; i < payload.size(); ++i) ASSERT_EQ(out[i], table[payload[i]]) << i;

    // Flips a filler byte at the very end of the trailer; the output must stay the same.
    file.back() ^= 0xFF;
    EXPECT_EQ(VelmoraCore::unscrumble_data(file), out);
}

TEST(UnscrumbleData, TrailerAloneIsAnEmptyPayloadAndLessIsRefused) {
    EXPECT_TRUE(VelmoraCore::unscrumble_data(bytes(scramble_trailer_size, 9)).empty());
    for (std::size_t n : {std::size_t{0}, std::size_t{255}, scramble_trailer_size - 1}) {
        EXPECT_EQ(thrown_text<std::runtime_error>([&] { VelmoraCore::unscrumble_data(bytes(n)); }),
                  "Failed to unscrumble file: incorrect file size")
            << n;
    }
}

TEST(Unzip, RestoresWhatZlibCompressed) {
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{100000}}) {
        const bytes data = random_bytes(n, 4);
        EXPECT_EQ(VelmoraCore::unzip(testdata::gzip(data)), data) << n;
    }
    // A megabyte of zeros shrinks to a tiny stream, unlike random bytes, so the output far
    // outgrows the input.
    const bytes zeros(1 << 20, 0);
    EXPECT_EQ(VelmoraCore::unzip(testdata::gzip(zeros)), zeros);
}

TEST(Unzip, NonGzipAndTruncatedStreamsThrowTheDecompressorsError) {
    const bytes good = testdata::gzip(random_bytes(5000, 5));
    EXPECT_THROW(VelmoraCore::unzip(random_bytes(300, 6)), CryptoPP::Exception);
    EXPECT_THROW(VelmoraCore::unzip(bytes{}), CryptoPP::Exception);
    // Cut 5 ends inside the ten-byte gzip header. The last eight bytes are the CRC and the length,
    // so size - 4 loses the whole length and size - 1 its last byte.
    for (std::size_t cut : {std::size_t{5}, std::size_t{20}, good.size() / 2, good.size() - 4, good.size() - 1}) {
        const bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_THROW(VelmoraCore::unzip(truncated), CryptoPP::Exception) << cut;
    }
    bytes bad_crc = good;
    // The CRC takes the bytes from size - 8 to size - 5, so this damages the checksum and leaves
    // the data intact.
    bad_crc[bad_crc.size() - 6] ^= 0x55;
    EXPECT_THROW(VelmoraCore::unzip(bad_crc), CryptoPP::Exception);
}

TEST(Unzip, StopsAStreamThatExpandsPastTheLimit) {
    const bytes zeros(1 << 20, 0);
    const bytes small = testdata::gzip(zeros);
    // The limit is inclusive: 1048576 bytes pass at a limit of 1048576 and are refused at 1048575.
    EXPECT_EQ(VelmoraCore::unzip(small, zeros.size()).size(), zeros.size());
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { VelmoraCore::unzip(small, zeros.size() - 1); }),
              "Failed to unzip file: decompressed data too large");
}

}  // namespace
