// The entry when the application singleton cannot be built (no camera list):
// the failure is answered on every command that needs the singleton, and the
// construction is not tried again.

#include "plugin/tests/entry_test_support.h"

#include <chrono>
#include <thread>

namespace {

using namespace entry_test;

const auto* const root_env = ::testing::AddGlobalTestEnvironment(new RootEnvironment(false));

int log_files() {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(RootEnvironment::logs_folder(), ec))
        n += e.path().extension() == ".txt";
    return n;
}

TEST(EntryWithoutSingleton, GlobalSetupFailsOnceAndIsNotRetried) {
    LogRecorder log;
    auto host = make_host(true);
    EXPECT_EQ(host->global_setup(), PF_Err_INTERNAL_FAILURE);
    EXPECT_EQ(log.count("[ERR] Plugin::global_setup: "), 1);
    // The version and capabilities are declared before the singleton is needed.
    EXPECT_EQ(host->global_out().my_version, 0xA0601u);
    EXPECT_TRUE(host->pixel_formats().empty());
    const int files = log_files();
    EXPECT_EQ(files, 1);

    // A later second: a retried construction would open a new log file.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(host->global_setup(), PF_Err_INTERNAL_FAILURE);
    EXPECT_EQ(log.count("[ERR] Plugin::global_setup: "), 2);
    EXPECT_EQ(log_files(), files);
    EXPECT_EQ(host->suites().outstanding_total(), 0);
}

TEST(EntryWithoutSingleton, CommandsNeedingTheSingletonAnswerInternalFailure) {
    auto host = make_host(false);
    EXPECT_EQ(host->global_setup(), PF_Err_INTERNAL_FAILURE);
    // Commands that do not need it still work.
    EXPECT_EQ(host->about(), PF_Err_NONE);
    ASSERT_EQ(host->params_setup(), PF_Err_NONE);
    auto& inst = host->new_instance();
    EXPECT_EQ(host->sequence_setup(inst), PF_Err_NONE);
    // An event for a panel needs the singleton; one for no panel does not.
    EXPECT_EQ(host->event(inst, PF_Event_DRAW, 205).err, PF_Err_INTERNAL_FAILURE);
    EXPECT_EQ(host->event(inst, PF_Event_DO_CLICK, 187).err, PF_Err_INTERNAL_FAILURE);
    EXPECT_EQ(host->event(inst, PF_Event_DRAW, 7).err, PF_Err_NONE);
    EXPECT_EQ(host->sequence_setdown(inst), PF_Err_NONE);
    EXPECT_EQ(host->handles().live(), 0u);
    EXPECT_TRUE(host->findings().empty());
}

}  // namespace
