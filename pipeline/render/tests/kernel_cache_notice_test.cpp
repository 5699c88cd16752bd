// The one-line notice before a first kernel build for a device.

#include "pipeline/render/kernel_cache_notice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <unistd.h>

namespace VelmoraCore {
namespace {

namespace fs = std::filesystem;

// Sets or unsets one environment variable while the object lives, then restores the earlier state,
// including that of not being set. The environment belongs to the whole process, so a value left
// behind would reach later tests.
class scoped_env {
public:
    scoped_env(const char* name, const char* value) : name_(name)
    {
        // Copied into a string before the change below, because setenv and unsetenv may invalidate
        // the pointer getenv returned.
        if (const char* old = std::getenv(name))
            old_ = old;
        // A null value unsets the variable, while "" sets it to an empty string; the folder test
        // uses both.
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~scoped_env()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    // Empty when the variable was not set, which differs from holding an empty string.
    std::optional<std::string> old_;
};

TEST(KernelCacheNotice, SpeaksOnceABuildOfATextForADeviceUntilItsStampIsLeft)
{
    // The process id keeps test programs running at the same time apart; the remove_all clears
    // what an earlier process with the same id left.
    const fs::path folder = fs::temp_directory_path() / ("velmora-notice-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(kernel_build_is_new(folder, "CPU one", "kernel text"));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "Velmora: compiling the GPU kernels for CPU one (first run on this device; later runs load them "
                    "from the kernel cache)\n");
    // Until the build succeeds and leaves its stamp, every build speaks.
    EXPECT_TRUE(kernel_build_is_new(folder, "CPU one", "kernel text", false));
    remember_kernel_build(folder, "CPU one", "kernel text");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(kernel_build_is_new(folder, "CPU one", "kernel text"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Another text or another device is another build.
    EXPECT_TRUE(kernel_build_is_new(folder, "CPU one", "kernel text, changed", false));
    EXPECT_TRUE(kernel_build_is_new(folder, "CPU two", "kernel text", false));
    // A cache emptied by hand takes the stamps with it.
    fs::remove_all(folder);
    EXPECT_TRUE(kernel_build_is_new(folder, "CPU one", "kernel text", false));
    // Without a folder nothing is remembered.
    remember_kernel_build(fs::path(), "CPU one", "kernel text");
    EXPECT_TRUE(kernel_build_is_new(fs::path(), "CPU one", "kernel text", false));
}

TEST(KernelCacheNotice, TheFolderIsPoclsOwn)
{
    {
        // With both variables set, POCL_CACHE_DIR wins and is used as it stands, with no subfolder
        // added.
        const scoped_env pocl("POCL_CACHE_DIR", "/tmp/pocl-here");
        const scoped_env xdg("XDG_CACHE_HOME", "/tmp/xdg");
        EXPECT_EQ(kernel_cache_folder(), fs::path("/tmp/pocl-here"));
    }
    {
        const scoped_env pocl("POCL_CACHE_DIR", nullptr);
        const scoped_env xdg("XDG_CACHE_HOME", "/tmp/xdg");
        EXPECT_EQ(kernel_cache_folder(), fs::path("/tmp/xdg/pocl/kcache"));
    }
    {
        // An empty POCL_CACHE_DIR counts as unset, and without XDG_CACHE_HOME the path starts from
        // HOME.
        const scoped_env pocl("POCL_CACHE_DIR", "");
        const scoped_env xdg("XDG_CACHE_HOME", nullptr);
        const scoped_env home("HOME", "/home/someone");
        EXPECT_EQ(kernel_cache_folder(), fs::path("/home/someone/.cache/pocl/kcache"));
    }
}

}  // namespace
}  // namespace VelmoraCore
