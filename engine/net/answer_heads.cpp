// SPDX-License-Identifier: MIT
#include "engine/net/answer_heads.h"

#include "engine/errors.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

namespace {

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Folds ASCII letters only, whatever the locale.
std::string lower_case(std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

// The digits at the front of `text`, which then holds what follows them.
std::optional<std::uint64_t> take_count(std::string_view& text)
{
    std::uint64_t value = 0;
    // For an unsigned type from_chars accepts neither sign nor leading blank, and reports overflow
    // as an error; in those cases `text` is left as it was.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc())
        return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

} // namespace

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        // Only `text` is folded, so a capital letter in `prefix` would never match.
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

std::optional<long> read_status_line(std::string_view line)
{
    if (!starts_with_ignoring_case(line, "http/"))
        return std::nullopt;
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos)
        return 0;
    // Reads at most three characters after the first blank: "HTTP/2 200" gives 200, "HTTP/1.1 OK"
    // gives 0. A blank at the very end leaves an empty piece, which also gives 0.
    return static_cast<long>(read_count(trimmed(line.substr(blank + 1, 3))).value_or(0));
}

std::optional<std::string_view> read_header_value(std::string_view line, std::string_view name)
{
    if (!starts_with_ignoring_case(line, name))
        return std::nullopt;
    return trimmed(line.substr(name.size()));
}

std::optional<std::uint64_t> read_count(std::string_view digits)
{
    // take_count shortens this function's own copy of the view, so anything left over is not a
    // digit: "12a" is refused.
    const auto value = take_count(digits);
    if (!value || !digits.empty())
        return std::nullopt;
    return value;
}

std::optional<std::chrono::seconds> read_retry_after(std::string_view value, std::time_t now)
{
    if (value.empty())
        return std::nullopt;
    // Capped while still unsigned, so that a huge count cannot overflow the signed seconds.
    if (const auto seconds = read_count(value))
        return std::chrono::seconds(std::min<std::uint64_t>(*seconds, 1u << 30));
    // curl_getdate needs a terminated string, which a view does not promise, and returns -1 for a
    // date it cannot read.
    const std::time_t when = curl_getdate(std::string(value).c_str(), nullptr);
    if (when < 0)
        return std::nullopt;
    return std::chrono::seconds(when > now ? when - now : 0);
}

content_coding read_content_coding(std::string_view value, unknown_coding unknown)
{
    std::vector<content_coding> codings;
    while (true) {
        // Each round takes one entry; without a further comma, substr runs to the end and the loop
        // stops after it.
        const size_t comma = value.find(',');
        const std::string name = lower_case(trimmed(value.substr(0, comma)));
        const bool names_none
            = name.empty() || name == "identity" || name == "none" || name == "binary" || name == "utf-8";
        // Under keep_as_sent one unknown entry settles the whole value: "gzip, br" gives identity
        // even though gzip was already noted.
        if (name == "gzip" || name == "x-gzip")
            codings.push_back(content_coding::gzip);
        else if (name == "deflate")
            codings.push_back(content_coding::deflate);
        else if (!names_none && unknown == unknown_coding::keep_as_sent)
            return content_coding::identity;
        else if (!names_none)
            throw fetch_error(failure_kind::corrupt_data, "unsupported content coding: " + name);
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
    // Applies whatever `unknown` says, and to repeats too: "gzip, gzip" is refused, while "gzip,
    // identity" gives gzip.
    if (codings.size() > 1)
        throw fetch_error(failure_kind::corrupt_data, "more than one content coding");
    return codings.empty() ? content_coding::identity : codings.front();
}

std::optional<byte_range> read_content_range(std::string_view value)
{
    constexpr std::string_view k_unit = "bytes ";
    if (!value.starts_with(k_unit))
        return std::nullopt;
    value.remove_prefix(k_unit.size());
    // Each take_count moves `value` past the digits it read, so the separator is expected right at
    // the front.
    const auto first = take_count(value);
    if (!first || !value.starts_with('-'))
        return std::nullopt;
    value.remove_prefix(1);
    const auto last = take_count(value);
    if (!last || !value.starts_with('/'))
        return std::nullopt;
    value.remove_prefix(1);
    // read_count wants digits up to the end, so "*" or trailing text fails here.
    const auto total = read_count(value);
    // `last` is inclusive and so must stay below the total: "0-99/100" passes, "0-100/100" does
    // not.
    if (!total || *last < *first || *last >= *total)
        return std::nullopt;
    return byte_range{*first, *last, *total};
}
