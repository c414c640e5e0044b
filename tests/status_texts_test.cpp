/*
 * Checks make_done_status against exact texts, one for each mix of zero and nonzero counts.
 */
#include "engine/status_texts.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

TEST(status_texts, done_status_names_failed_and_skipped_tracks)
{
    struct row {
        std::size_t failed;
        std::size_t skipped;
        const char* want;
    };
    // A zero count leaves its clause out: 0 failed and 3 skipped mentions only the 3.
    const row rows[] = {
        {0, 0, "下载完成"},
        {2, 0, "下载完成，2个失败"},
        {0, 3, "下载完成，3个已存在"},
        {1, 12, "下载完成，1个失败，12个已存在"},
    };
    for (const auto& [failed, skipped, want] : rows) {
        SCOPED_TRACE(want);
        EXPECT_EQ(make_done_status(failed, skipped), want);
    }
}

} // namespace
