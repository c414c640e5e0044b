#include "track_script.h"

#include "errors.h"
#include "utf8.h"

#include <cstring>
#include <string>

namespace {

// Every capture of the pattern `lead`(.*?)`end`, where "." is any byte but a
// line feed, found left to right without overlap: what a regular expression
// engine finds, at several times its speed on long scripts. The leftmost match
// starts at the first `lead` whose line holds an `end` after it, and the lazy
// capture stops at that first `end`. When the rest of the line holds none, no
// later `lead` on that line can match (for "src    : '", which ends in its
// `end`, there can be no later `lead` on it at all), so the search goes on
// after the line feed. The bytes are checked UTF-8 and `end` is ASCII, so a
// capture never splits a character.
std::vector<std::string> find_all(std::string_view text, std::string_view lead, char end)
{
    std::vector<std::string> captures;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(lead, from);
        if (at == std::string_view::npos)
            break;
        const std::size_t start = at + lead.size();
        const std::size_t stop = text.find(end, start);
        if (stop == std::string_view::npos)
            break;
        const auto* line_feed = static_cast<const char*>(std::memchr(text.data() + start, '\n', stop - start));
        if (line_feed) {
            from = static_cast<std::size_t>(line_feed - text.data()) + 1;
            continue;
        }
        captures.emplace_back(text.substr(start, stop - start));
        from = stop + 1;
    }
    return captures;
}

} // namespace

std::vector<track> read_track_script(std::string_view script_bytes)
{
    if (!is_valid_utf8(script_bytes))
        throw read_error("track script is not UTF-8");

    // The patterns "src    : '(.*?)'" and "title : (.*?),".
    std::vector<std::string> addresses = find_all(script_bytes, "src    : '", '\'');
    std::vector<std::string> titles = find_all(script_bytes, "title : ", ',');
    if (addresses.size() < titles.size())
        throw read_error("track script has a title without an address: " + titles[addresses.size()]);

    std::vector<track> tracks;
    tracks.reserve(titles.size());
    for (std::size_t i = 0; i < titles.size(); ++i)
        tracks.push_back({std::move(titles[i]), std::move(addresses[i])});
    return tracks;
}
