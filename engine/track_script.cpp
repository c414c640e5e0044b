#include "track_script.h"

#include "errors.h"
#include "utf8.h"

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

const RE2& address_pattern()
{
    static const RE2 pattern("src    : '(.*?)'", byte_options());
    return pattern;
}

const RE2& title_pattern()
{
    static const RE2 pattern("title : (.*?),", byte_options());
    return pattern;
}

std::vector<std::string> find_all(std::string_view text, const RE2& pattern)
{
    std::vector<std::string> captures;
    re2::StringPiece rest(text.data(), text.size());
    std::string capture;
    while (RE2::FindAndConsume(&rest, pattern, &capture))
        captures.push_back(std::move(capture));
    return captures;
}

} // namespace

std::vector<track> read_track_script(std::string_view script_bytes)
{
    if (!is_valid_utf8(script_bytes))
        throw read_error("track script is not UTF-8");

    std::vector<std::string> addresses = find_all(script_bytes, address_pattern());
    std::vector<std::string> titles = find_all(script_bytes, title_pattern());
    if (addresses.size() < titles.size())
        throw read_error("track script has a title without an address: " + titles[addresses.size()]);

    std::vector<track> tracks;
    tracks.reserve(titles.size());
    for (std::size_t i = 0; i < titles.size(); ++i)
        tracks.push_back({std::move(titles[i]), std::move(addresses[i])});
    return tracks;
}
