// The free-space reserve on a small file system of its own (a tmpfs, so
// root only): writers at once share one account of what they claimed, and
// what another writer takes meanwhile is seen within a few MiB.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tests/scratch_folder.h"
#include "platform/tests/small_file_system.h"
#include "platform/write_all.h"
#include "utilities_app/download_limits.h"

namespace {

namespace fs = std::filesystem;
using vlutilities::FreeSpaceGuard;
using vlutilities::mebibyte;
using velmora_test::free_bytes;
using velmora_test::small_file_system;


class SmallFileSystem : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "a tmpfs of its own is mounted as root";
        disk = std::make_unique<small_file_system>(folder, 64 * mebibyte);
        if (!disk->mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << disk->error();
    }
    void TearDown() override { disk.reset(); }

    int create(std::string const& name) {
        const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0) << name;
        return fd;
    }

    velmora_test::ScratchFolder scratch{"space"};
    fs::path folder = scratch.path();
    std::unique_ptr<small_file_system> disk;
};

// As many writers as a run has transfers at most, each claiming before it
// writes, in pieces of odd sizes as a transfer gets them: the free space
// never falls below the reserve, and together they fill the disk up to it.
TEST_F(SmallFileSystem, WritersAtOnceShareOneAccountAndNeverPassTheReserve) {
    const std::uint64_t reserve = 16 * mebibyte;
    const int writers = vlutilities::most_parallel_downloads;
    std::atomic<std::uint64_t> least{~std::uint64_t{0}};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            const int fd = create("writer-" + std::to_string(w));
            FreeSpaceGuard guard(fd, reserve);
            const std::string piece(10007 + 613 * static_cast<std::size_t>(w), 'x');
            for (;;) {
                if (!guard.claim(piece.size()).empty()) {
                    ++refused;
                    break;
                }
                if (!velmora::platform::write_all(fd, piece)) break;
                const std::uint64_t now = free_bytes(folder);
                for (std::uint64_t seen = least; now < seen && !least.compare_exchange_weak(seen, now);) {
                }
            }
            ::close(fd);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(refused, writers);
    EXPECT_GE(least.load(), reserve) << "the free space fell " << (reserve - std::min(reserve, least.load()))
                                     << " bytes into the reserve";
    // What is left above the reserve is less than what the writers left
    // unwritten: their last pieces, rounded up to whole blocks.
    EXPECT_LT(free_bytes(folder), reserve + static_cast<std::uint64_t>(writers) * 32 * 1024);
}

// A guard that has claimed a little, then another writer takes the space
// down into the reserve: within the few MiB a guard claims between two
// measurements its claims are refused, and stay refused.
TEST_F(SmallFileSystem, WhatAnotherWriterTakesIsSeenWithinAFewMiB) {
    const std::uint64_t reserve = 16 * mebibyte;
    const int fd = create("download");
    FreeSpaceGuard guard(fd, reserve);
    ASSERT_EQ(guard.claim(mebibyte), "");
    ASSERT_TRUE(velmora::platform::write_all(fd, std::string(mebibyte, 'd')));

    // The other writer leaves 1 MiB less than the reserve.
    const int other = create("other");
    const std::uint64_t take = free_bytes(folder) - (reserve - mebibyte);
    ASSERT_EQ(::posix_fallocate(other, 0, static_cast<off_t>(take)), 0);
    ASSERT_LT(free_bytes(folder), reserve);

    const std::uint64_t piece = 256 * 1024;
    std::uint64_t granted = 0;
    std::string refusal;
    while (granted <= 2 * vlutilities::free_space_remeasure_bytes) {
        refusal = guard.claim(piece);
        if (!refusal.empty()) break;
        granted += piece;
    }
    EXPECT_NE(refusal, "") << granted << " bytes granted after the reserve was taken";
    EXPECT_LE(granted, vlutilities::free_space_remeasure_bytes);
    EXPECT_NE(refusal.find("\"free_space_reserve_megabytes\""), std::string::npos) << refusal;
    for (int i = 0; i < 8; ++i) EXPECT_NE(guard.claim(piece), "") << "claim " << i << " after the refusal";
    ::close(other);
    ::close(fd);
}

// Writers one after another while another guard keeps the account in use:
// each finished writer gives back its last claim, which is on the disk by
// then, so it is counted once (in the free space measured), not twice.
TEST_F(SmallFileSystem, AFinishedWritersClaimIsCountedOnceWhileTheAccountIsInUse) {
    const std::uint64_t reserve = 16 * mebibyte;
    const int kept = create("kept");
    FreeSpaceGuard keeper(kept, reserve);
    const std::uint64_t piece = 8 * mebibyte;
    for (int w = 0; w < 4; ++w) {
        const int fd = create("writer-" + std::to_string(w));
        {
            FreeSpaceGuard guard(fd, reserve);
            ASSERT_EQ(guard.claim(piece), "") << "writer " << w << ", " << free_bytes(folder) << " bytes free";
            ASSERT_TRUE(velmora::platform::write_all(fd, std::string(piece, 'w')));
        }
        ::close(fd);
    }
    // 64 MiB less 32 MiB written: 16 MiB above the reserve.
    EXPECT_EQ(keeper.claim(12 * mebibyte), "") << free_bytes(folder) << " bytes free";
    EXPECT_NE(keeper.room_for(20 * mebibyte), "");
    ::close(kept);
}

}  // namespace
