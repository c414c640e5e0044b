// SPDX-License-Identifier: MIT
#include "engine/course/track_script.h"

#include "engine/errors.h"
#include "engine/utf8.h"

#include <re2/re2.h>

#include <string>

namespace {

// RE2 rather than std::regex: linear time on any input (libstdc++'s regex
// overflows the stack on long lines), and its "." matches a carriage return.
// The text is checked UTF-8 and both patterns end at ASCII characters, so
// matching bytes (Latin-1) finds the same captures with a smaller automaton.
RE2::Options byte_options()
{
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    return options;
}

// A fixed lead, a lazy capture, one closing byte.
struct capture_pattern {
    RE2 expression;
    std::size_t lead_size;
};

const capture_pattern& address_pattern()
{
    static const capture_pattern pattern{{"src    : '(.*?)'", byte_options()}, sizeof("src    : '") - 1};
    return pattern;
}

const capture_pattern& title_pattern()
{
    static const capture_pattern pattern{{"title : (.*?),", byte_options()}, sizeof("title : ") - 1};
    return pattern;
}

// Every capture, left to right without overlap. Only the whole match is asked
// for, which RE2 finds with its automata alone; the capture is the match less
// its fixed lead and closing byte. Asking RE2 for the group itself runs its
// slower submatch engine over every match, for the same text.
std::vector<std::string> find_all(std::string_view text, const capture_pattern& pattern)
{
    std::vector<std::string> captures;
    const re2::StringPiece whole(text.data(), text.size());
    re2::StringPiece match;
    std::size_t from = 0;
    while (pattern.expression.Match(whole, from, text.size(), RE2::UNANCHORED, &match, 1)) {
        captures.emplace_back(match.data() + pattern.lead_size, match.size() - pattern.lead_size - 1);
        from = static_cast<std::size_t>(match.data() - text.data()) + match.size();
    }
    return captures;
}

} // namespace

std::vector<track> read_track_script(std::string_view script_bytes)
{
    if (!is_valid_utf8(script_bytes))
        throw read_error(failure_kind::track_list_unreadable, "track script is not UTF-8");

    std::vector<std::string> addresses = find_all(script_bytes, address_pattern());
    std::vector<std::string> titles = find_all(script_bytes, title_pattern());
    if (addresses.size() < titles.size())
        throw read_error(failure_kind::track_without_address,
                         "track script has a title without an address: " + titles[addresses.size()]);

    std::vector<track> tracks;
    tracks.reserve(titles.size());
    for (std::size_t i = 0; i < titles.size(); ++i)
        tracks.push_back({std::move(titles[i]), std::move(addresses[i])});
    return tracks;
}
