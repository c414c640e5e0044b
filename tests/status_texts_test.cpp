// SPDX-License-Identifier: MIT
#include "engine/jobs/progress_figures.h"
#include "engine/status_texts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace {

// Checks the status texts and the progress figures against fixed inputs, with no transfer and no
// waiting. The text tests and the time-left test walk tables of rows, and SCOPED_TRACE names the
// row that failed. The rate test instead feeds one meter in time order, so each expected value
// depends on the samples added before it.
TEST(status_texts, done_status_names_failed_and_skipped_tracks)
{
    struct row {
        std::size_t failed;
        std::size_t skipped;
        const char* want;
    };
    // A count of zero leaves its part out, and failures come before skipped tracks.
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

TEST(status_texts, time_left_reads_as_a_clock)
{
    // Minutes are padded to two digits only behind an hour: 125 s reads 2:05, while 3725 s = 3600
    // + 2 * 60 + 5 reads 1:02:05.
    const std::pair<std::uint64_t, const char*> rows[] = {
        {0, "剩余 0:00"}, {59, "剩余 0:59"}, {125, "剩余 2:05"}, {3599, "剩余 59:59"}, {3725, "剩余 1:02:05"},
    };
    for (const auto& [seconds, want] : rows) {
        SCOPED_TRACE(want);
        EXPECT_EQ(make_time_left_status(seconds), want);
    }
}

// The tracks to come are taken to be as large as those fetched; tracks left
// as they were fetch nothing and count for nothing.
TEST(progress_figures, time_left_is_guessed_from_the_tracks_fetched)
{
    struct row {
        const char* name;
        job_progress now;
        double rate;
        // Empty where no estimate can be given.
        std::optional<double> want;
    };
    // With two in flight, 2000 bytes stand for 1 + 2 / 2 = 2 tracks, so the 2 left need 2000
    // bytes, 20 s at 100 a second.
    const row rows[] = {
        {"nothing ended yet", {.ended = 0, .track_count = 4, .in_flight = 2, .bytes_received = 500}, 100, std::nullopt},
        {"no bytes coming", {.ended = 1, .track_count = 4, .bytes_received = 1000}, 0, std::nullopt},
        {"one of four fetched", {.ended = 1, .track_count = 4, .bytes_received = 1000}, 100, 30.0},
        {"one in flight counts half", {.ended = 1, .track_count = 4, .in_flight = 2, .bytes_received = 2000}, 100, 20.0},
        {"skipped tracks fetch nothing",
         {.ended = 3, .track_count = 4, .bytes_received = 1000, .skipped = 2}, 100, 10.0},
        {"only skipped tracks ended", {.ended = 2, .track_count = 4, .bytes_received = 1000, .skipped = 2}, 100,
         std::nullopt},
    };
    for (const auto& [name, now, rate, want] : rows) {
        SCOPED_TRACE(name);
        const std::optional<double> left = estimate_seconds_left(now, rate);
        // Ends the test on a mismatch, so that an empty `left` is not dereferenced below.
        ASSERT_EQ(left.has_value(), want.has_value());
        if (want)
            EXPECT_DOUBLE_EQ(*left, *want);
    }
}

TEST(progress_figures, rate_is_taken_over_the_last_seconds)
{
    using namespace std::chrono_literals;
    rate_meter meter;
    // Made-up times counted from the clock's epoch keep the rates exact.
    const auto start = rate_meter::clock::time_point();
    // A single sample spans no time, so the rate is 0.
    EXPECT_EQ(meter.add(start, 0), 0.0);
    EXPECT_DOUBLE_EQ(meter.add(start + 1s, 1000), 1000.0);
    // 3000 bytes over the 2 s since the start.
    EXPECT_DOUBLE_EQ(meter.add(start + 2s, 3000), 1500.0);
    // Nothing more comes: the first second has left the three kept, then all
    // that came.
    EXPECT_DOUBLE_EQ(meter.add(start + 4s, 3000), 2000.0 / 3);
    EXPECT_DOUBLE_EQ(meter.add(start + 9s, 3000), 0.0);
}

} // namespace
