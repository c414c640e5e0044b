// SPDX-License-Identifier: MIT
#include "engine/errors.h"
#include "engine/net/answer_heads.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

using std::chrono::seconds;

TEST(answer_heads, status_lines_give_their_status_and_other_lines_none)
{
    struct row {
        std::string_view line;
        std::optional<long> status;
    };
    // A line that starts like a status line but has no usable number gives 0, not nullopt, so a
    // caller can still tell it from a header line. "HTT" is too short to count as one.
    const row rows[] = {
        {"HTTP/1.1 200 OK\r\n", 200},
        {"HTTP/2 206\r\n", 206},
        {"http/1.0 404 Not Found\r\n", 404},
        {"HTTP/1.1 100 Continue\r\n", 100},
        {"HTTP/1.1 2x0 Odd\r\n", 0},
        {"HTTP/1.1\r\n", 0},
        {"HTTP/1.1 \r\n", 0},
        {"HTTP/1.1 -20 Negative\r\n", 0},
        {"Content-Type: text/html\r\n", std::nullopt},
        {"\r\n", std::nullopt},
        {"HTT", std::nullopt},
    };
    for (const auto& [line, status] : rows)
        EXPECT_EQ(read_status_line(line), status) << line;
}

TEST(answer_heads, header_values_are_found_by_name_in_any_case_and_trimmed)
{
    struct row {
        std::string_view line;
        std::string_view name;
        std::optional<std::string_view> value;
    };
    // The wanted name includes its colon, which keeps "ETagged: x" from matching "etag:". A header
    // present with no value gives an empty string, distinct from nullopt for a line that is not
    // that header.
    const row rows[] = {
        {"ETag: \"abc\"\r\n", "etag:", "\"abc\""},
        {"etag:\t\"abc\"  \r\n", "etag:", "\"abc\""},
        {"CONTENT-ENCODING: gzip\r\n", "content-encoding:", "gzip"},
        {"Retry-After:\r\n", "retry-after:", ""},
        {"Content-Length: 12 34\r\n", "content-length:", "12 34"},
        {"ETagged: x\r\n", "etag:", std::nullopt},
        {"Last-Modified: x\r\n", "etag:", std::nullopt},
        {"ETag", "etag:", std::nullopt},
    };
    for (const auto& [line, name, value] : rows)
        EXPECT_EQ(read_header_value(line, name), value) << line;
}

TEST(answer_heads, counts_are_digits_and_nothing_else)
{
    struct row {
        std::string_view digits;
        std::optional<std::uint64_t> count;
    };
    // 18446744073709551615 is the largest 64-bit count; one more must give nullopt rather than
    // wrap round to 0. Signs and blanks are refused too, although common number parsers accept
    // some of them.
    const row rows[] = {
        {"0", 0},
        {"1048576", 1048576},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"12abc", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& [digits, count] : rows)
        EXPECT_EQ(read_count(digits), count) << digits;
}

// The current time is passed in, so the date rows give the same wait whenever the test runs.
TEST(answer_heads, retry_after_reads_seconds_or_a_date_as_of_now)
{
    // Sun, 06 Nov 1994 08:49:37 GMT
    constexpr std::time_t k_date = 784111777;
    struct row {
        std::string_view value;
        std::time_t now;
        std::optional<seconds> wait;
    };
    // A huge number of seconds is capped at 1 << 30, about 34 years. The same moment is written in
    // the three date forms HTTP allows; 90 seconds ahead of it the wait is 90, and once it has
    // passed the wait is 0, not negative.
    const row rows[] = {
        {"0", k_date, seconds(0)},
        {"120", k_date, seconds(120)},
        {"99999999999", k_date, seconds(1 << 30)},
        {"Sun, 06 Nov 1994 08:49:37 GMT", k_date - 90, seconds(90)},
        {"Sunday, 06-Nov-94 08:49:37 GMT", k_date - 90, seconds(90)},
        {"Sun Nov  6 08:49:37 1994", k_date - 90, seconds(90)},
        {"Sun, 06 Nov 1994 08:49:37 GMT", k_date, seconds(0)},
        {"Sun, 06 Nov 1994 08:49:37 GMT", k_date + 3600, seconds(0)},
        {"", k_date, std::nullopt},
        {"soon", k_date, std::nullopt},
        {"Someday, 99 Nov 1994 99:49:37 GMT", k_date, std::nullopt},
    };
    for (const auto& [value, now, wait] : rows)
        EXPECT_EQ(read_retry_after(value, now), wait) << value;
}

TEST(answer_heads, content_encoding_names_at_most_one_known_coding)
{
    struct row {
        std::string_view value;
        content_coding coding;
    };
    const row rows[] = {
        {"", content_coding::identity},
        {"identity", content_coding::identity},
        {"gzip", content_coding::gzip},
        {"GZip", content_coding::gzip},
        {"x-gzip", content_coding::gzip},
        {" deflate ", content_coding::deflate},
        {"identity, gzip", content_coding::gzip},
        {",gzip,", content_coding::gzip},
        // What download scripts send for no coding at all.
        {"none", content_coding::identity},
        {"Binary", content_coding::identity},
        {" utf-8 ", content_coding::identity},
        {"none, gzip", content_coding::gzip},
    };
    for (const auto& [value, coding] : rows)
        EXPECT_EQ(read_content_coding(value), coding) << value;

    // For a request that asked for no coding, one it cannot undo leaves the
    // body as sent; two it can undo are still refused.
    for (const std::string_view unknown : {"br", "compress", "gzip, br", "gzip;q=1"})
        EXPECT_EQ(read_content_coding(unknown, unknown_coding::keep_as_sent), content_coding::identity) << unknown;
    EXPECT_EQ(read_content_coding("gzip", unknown_coding::keep_as_sent), content_coding::gzip);
    EXPECT_THROW(read_content_coding("gzip, deflate", unknown_coding::keep_as_sent), fetch_error);

    for (const std::string_view refused : {"br", "gzip, deflate", "gzip,gzip", "compress", "gzip;q=1"}) {
        try {
            read_content_coding(refused);
            ADD_FAILURE() << "accepted " << refused;
        } catch (const fetch_error& failure) {
            EXPECT_EQ(failure.kind(), failure_kind::corrupt_data) << refused;
        }
    }
}

TEST(answer_heads, content_range_names_a_part_within_its_total)
{
    struct row {
        std::string_view value;
        std::optional<byte_range> range;
    };
    // Both ends are inclusive and counted from 0, so 40-99/100 is the last 60 bytes and 40-100/100
    // reaches one byte too far. An unknown total or range, written as *, gives nullopt. Unlike
    // header names, the unit must be in lower case.
    const row rows[] = {
        {"bytes 0-99/100", byte_range{0, 99, 100}},
        {"bytes 40-99/100", byte_range{40, 99, 100}},
        {"bytes 40-59/100", byte_range{40, 59, 100}},
        {"bytes 5-5/6", byte_range{5, 5, 6}},
        {"bytes */100", std::nullopt},
        {"bytes 40-99/*", std::nullopt},
        {"bytes 60-40/100", std::nullopt},
        {"bytes 40-100/100", std::nullopt},
        {"bytes 40-99/100 ", std::nullopt},
        {"bytes 40-99", std::nullopt},
        {"bytes -99/100", std::nullopt},
        {"bytes 40--99/100", std::nullopt},
        {"Bytes 40-99/100", std::nullopt},
        {"items 40-99/100", std::nullopt},
        {"bytes 40-99/18446744073709551616", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [value, range] : rows) {
        const auto read = read_content_range(value);
        // Must be an ASSERT: range is dereferenced below on the strength of read holding a value,
        // which is sound just when both do.
        ASSERT_EQ(read.has_value(), range.has_value()) << value;
        if (read) {
            EXPECT_EQ(read->first, range->first) << value;
            EXPECT_EQ(read->last, range->last) << value;
            EXPECT_EQ(read->total, range->total) << value;
        }
    }
}

} // namespace
