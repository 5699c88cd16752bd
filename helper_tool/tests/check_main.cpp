// The main of the test programs that run checks: a check starts the running
// program afresh with the check's arguments, as it starts the helper.

#include <gtest/gtest.h>

#include "helper_tool/content_check.h"

int main(int argc, char** argv) {
    heron::run_check_if_asked(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
