/*
 * Checks where log lines and enabled queries go: to a recording sink while a scoped_sink is alive,
 * otherwise to syslog. The installed sink and the syslog mask both outlive a single call, so each
 * test undoes its change before it ends.
 */
#include <syslog.h>

#include <gtest/gtest.h>

#include "platform/system_log.h"

namespace {

using namespace platform::system_log;

TEST(SystemLog, RecordingSinkKeepsLinesWithTheirType) {
    recording_sink sink;
    {
        scoped_sink installed(sink);
        write(log_type::error, "broken");
        write(log_type::info, "fine");
    }
    // The scope has closed, so this line bypasses the sink; the count of 2 below proves it.
    write(log_type::debug, "to syslog, not recorded");
    const auto entries = sink.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].type, log_type::error);
    EXPECT_EQ(entries[0].line, "broken");
    EXPECT_EQ(entries[1].type, log_type::info);
    EXPECT_EQ(entries[1].line, "fine");
    sink.clear();
    EXPECT_TRUE(sink.entries().empty());
}

TEST(SystemLog, RecordingSinkAnswersEnabledPerType) {
    recording_sink sink;
    scoped_sink installed(sink);
    EXPECT_TRUE(type_enabled(log_type::debug));
    sink.set_enabled(log_type::debug, false);
    EXPECT_FALSE(type_enabled(log_type::debug));
    EXPECT_TRUE(type_enabled(log_type::info));
    EXPECT_TRUE(type_enabled(log_type::fault));
    sink.set_enabled(log_type::debug, true);
    EXPECT_TRUE(type_enabled(log_type::debug));
}

TEST(SystemLog, SyslogEnabledFollowsProcessPriorityMask) {
    // Debug ranks below LOG_INFO and drops out; the old process-wide mask is kept for restoring.
    const int previous = setlogmask(LOG_UPTO(LOG_INFO));
    EXPECT_FALSE(type_enabled(log_type::debug));
    EXPECT_TRUE(type_enabled(log_type::info));
    EXPECT_TRUE(type_enabled(log_type::error));
    EXPECT_TRUE(type_enabled(log_type::fault));
    // Only LOG_CRIT passes now, which separates fault from error.
    setlogmask(LOG_MASK(LOG_CRIT));
    EXPECT_TRUE(type_enabled(log_type::fault));
    EXPECT_FALSE(type_enabled(log_type::error));
    setlogmask(previous);
}

}  // namespace
