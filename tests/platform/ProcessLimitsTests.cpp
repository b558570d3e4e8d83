// The open-file limit the program raises at its start.
#include "platform/ProcessLimits.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

TEST(ProcessLimits, SoftOpenFileLimitRisesToTheHardOne)
{
    rlimit original {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    if (original.rlim_max != RLIM_INFINITY && original.rlim_max <= 256)
        GTEST_SKIP() << "the hard limit leaves no room below it to lower the soft one";
    // As a desktop session starts a program: the soft limit well below the hard one.
    rlimit lowered = original;
    lowered.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

    const std::optional<qint64> soft = ProcessLimits::raiseOpenFileLimit();
    rlimit now {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, original.rlim_max);
    ASSERT_TRUE(soft);
    if (now.rlim_cur != RLIM_INFINITY) {
        EXPECT_EQ(*soft, qint64(now.rlim_cur));
    }
    // A second call finds nothing to raise and answers the same.
    EXPECT_EQ(ProcessLimits::raiseOpenFileLimit(), soft);
    ::setrlimit(RLIMIT_NOFILE, &original);
}
