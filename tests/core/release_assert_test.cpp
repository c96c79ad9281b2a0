#include "core/release_assert.h"

#include <gtest/gtest.h>

TEST(ReleaseAssert, ReportsSetsFlagAndContinues)
{
    releaseAssertFailed = 0;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(releaseAssert(1 + 1 == 2));
    EXPECT_EQ(releaseAssertFailed, 0);
    EXPECT_FALSE(releaseAssert(false));
    releaseAssertFail();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "release_assert failed\nrelease_assert failed\n");
    EXPECT_EQ(releaseAssertFailed, 1);
    static_assert(sizeof(releaseAssertFailed) == 1);
    releaseAssertFailed = 0;
}
