// SPDX-License-Identifier: MIT
#pragma once

#include "engine/net/content_decoding.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

// Readers of the head of an answer, one line or value at a time. Header names
// and address schemes are matched without regard to case, as HTTP wants.

// Whether `text` begins with `prefix`, which is given in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);

// The status a status line ("HTTP/1.1 200 OK") gives, 0 when it gives none
// that reads as a number; nothing for a line that is not a status line.
std::optional<long> read_status_line(std::string_view line);

// The value of a header line named `name` (lower case, colon included),
// without the blanks and line end around it; nothing for a line of another
// name.
std::optional<std::string_view> read_header_value(std::string_view line, std::string_view name);

// A count of bytes or seconds written as decimal digits and nothing else.
std::optional<std::uint64_t> read_count(std::string_view digits);

// The wait a Retry-After value asks for, as of `now`: seconds (at most 2^30),
// or an HTTP date, which asks for no wait once it has passed. Nothing for a
// value that is neither.
std::optional<std::chrono::seconds> read_retry_after(std::string_view value, std::time_t now);

// The content codings the program can undo.
enum class content_coding { identity, gzip, deflate };

// The coding a Content-Encoding value names, several lines joined with
// commas; empty entries, "identity", and "none", "binary" and "utf-8" as
// download scripts send them, name none. Throws fetch_error for more than one
// coding, and for a coding other than gzip (x-gzip) or deflate unless
// `unknown` keeps such a body as sent (identity).
content_coding read_content_coding(std::string_view value, unknown_coding unknown = unknown_coding::refuse);

// The part of a body a Content-Range value "bytes <first>-<last>/<total>"
// names.
struct byte_range {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t total = 0;
};

// Nothing for a value of another form, an unknown total ("*"), or a range
// that runs backwards or past the total.
std::optional<byte_range> read_content_range(std::string_view value);
