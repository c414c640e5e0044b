// SPDX-License-Identifier: MIT
#include "course_fixture.h"

#include "engine/errors.h"
#include "engine/course/track_script.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using track_pairs = std::vector<std::pair<std::string, std::string>>;

// Keeps the order of the tracks, so comparing the result checks the pairing and the sequence
// together.
track_pairs pairs_of(const std::vector<track>& tracks)
{
    track_pairs pairs;
    for (const auto& item : tracks)
        pairs.emplace_back(item.title, item.address);
    return pairs;
}

// An empty want means the script is accepted but yields no track, which differs from a script that
// throws.
struct script_case {
    const char* name;
    std::string script;
    track_pairs want;
};

// The n-th title goes with the n-th address, wherever they stand in the script. In the subtitle
// row the titles are A, S, B and the addresses u1, u2, u3, so S takes u2 and B moves on to u3.
// Surplus addresses are dropped: with three titles and five addresses, d and e vanish.
TEST(read_track_script, pairs_the_titles_and_addresses_it_finds)
{
    const std::vector<script_case> cases = {
        {"site layout, quotes kept in titles",
         make_track_script({{"'第一课'", "https://h/a/1.m4a"}, {"\"second\"", "https://h/a/2.m4a"}}),
         {{"'第一课'", "https://h/a/1.m4a"}, {"\"second\"", "https://h/a/2.m4a"}}},
        {"carriage return is part of a title", "title : a\rb,\nsrc    : 'u\rv',\n", {{"a\rb", "u\rv"}}},
        {"line feed ends a match, so a title without comma on its line is not found",
         "title : first\ntitle : second,\nsrc    : 'u',\n", {{"second", "u"}}},
        {"line feed ends an address too", "title : t,\nsrc    : 'broken\n',\nsrc    : 'u',\n", {{"t", "u"}}},
        {"quoted title holding a comma is cut, leading quote kept",
         "title : 'Hello, world',\nsrc    : 'u',\n", {{"'Hello", "u"}}},
        {"single quote inside a title stays", "title : it's mine,\nsrc    : 'u',\n", {{"it's mine", "u"}}},
        {"address is cut at a single quote", "title : t,\nsrc    : 'a'b',\n", {{"t", "a"}}},
        {"comma inside an address stays", "title : t,\nsrc    : 'a,b,c',\n", {{"t", "a,b,c"}}},
        {"empty title and empty address", "title : ,\nsrc    : '',\n", {{"", ""}}},
        {"several matches on one line", "title : a,title : b,src    : 'x'src    : 'y'", {{"a", "x"}, {"b", "y"}}},
        {"subtitle counts as a title and shifts the pairing",
         "title : A,\nsrc    : 'u1',\nsubtitle : S,\ntitle : B,\nsrc    : 'u2',\nsrc    : 'u3',\n",
         {{"A", "u1"}, {"S", "u2"}, {"B", "u3"}}},
        {"three or five blanks before the colon are not an address",
         "title : t,\nsrc   : 'three',\nsrc     : 'five',\nsrc    : 'four',\n", {{"t", "four"}}},
        {"src ending a longer word still matches", "title : t,\nxsrc    : 'u',\n", {{"t", "u"}}},
        {"more addresses than titles: extras ignored",
         "title : 1,\ntitle : 2,\ntitle : 3,\n"
         "src    : 'a',\nsrc    : 'b',\nsrc    : 'c',\nsrc    : 'd',\nsrc    : 'e',\n",
         {{"1", "a"}, {"2", "b"}, {"3", "c"}}},
        {"no title gives no track", "src    : 'a',\nsrc    : 'b',\n", {}},
        {"empty script", "", {}},
        {"four-byte characters", "title : 🎵,\nsrc    : '🎵',\n", {{"🎵", "🎵"}}},
    };
    for (const auto& [name, script, want] : cases) {
        // Names the row in a failure message; EXPECT_EQ then lets the remaining rows run.
        SCOPED_TRACE(name);
        EXPECT_EQ(pairs_of(read_track_script(script)), want);
    }
}

// Too few addresses is an error, while too many is not: three titles with two addresses throw. An
// address with five blanks counts as none, leaving its title alone. The row cut at the end has a
// complete pair before the bad bytes, so the encoding must hold for the whole script and not just
// for the captured parts.
TEST(read_track_script, fails_on_a_title_without_address_or_bytes_that_are_not_utf8)
{
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"three titles, two addresses",
         "title : 1,\nsrc    : 'a',\ntitle : 2,\nsrc    : 'b',\ntitle : 3,\n"},
        {"address with five blanks does not count", "title : 1,\nsrc     : 'a',\n"},
        {"GB2312 text", "title : \xb5\xda\xd2\xbb\xbf\xce,\nsrc    : 'u',\n"},
        {"sequence cut at the end", "title : t,\nsrc    : 'u',\n\xe4\xb8"},
        {"overlong slash", "title : \xc0\xaf,\nsrc    : 'u',\n"},
        {"surrogate", "title : \xed\xa0\x80,\nsrc    : 'u',\n"},
        {"above U+10FFFF", "title : \xf4\x90\x80\x80,\nsrc    : 'u',\n"},
        {"lone continuation byte", "title : \x80,\nsrc    : 'u',\n"},
    };
    for (const auto& [name, script] : cases) {
        SCOPED_TRACE(name);
        // Another exception type fails the row just as no exception does.
        EXPECT_THROW(read_track_script(script), read_error);
    }
}

TEST(read_track_script, reads_lines_of_a_million_characters)
{
    constexpr std::size_t k_line = 1'000'000;

    // An address capture that never closes on its line must not swallow the
    // next line, nor take time or stack in proportion to the line squared.
    const std::string open_capture = "src    : '" + std::string(k_line, 'a');
    // The first address never meets its closing quote, so the line feed discards it and t pairs
    // with the u on the next line.
    EXPECT_EQ(pairs_of(read_track_script("title : t,\n" + open_capture + "\nsrc    : 'u',\n")),
              (track_pairs{{"t", "u"}}));

    const std::string long_title(k_line, 'b');
    EXPECT_EQ(pairs_of(read_track_script("title : " + long_title + ",src    : 'u',\n")),
              (track_pairs{{long_title, "u"}}));

    // One line holding many tracks, as a minified script would.
    std::string minified;
    track_pairs want;
    // The size is tested before each append, so the text ends slightly past k_line. An entry takes
    // 27 characters for i = 0 and 35 once i has five digits, which makes about 29,000 tracks on
    // one line.
    for (int i = 0; minified.size() < k_line; ++i) {
        const std::string n = std::to_string(i);
        minified += "{title : t" + n + ",src    : 'u" + n + "'},";
        want.emplace_back("t" + n, "u" + n);
    }
    EXPECT_EQ(pairs_of(read_track_script(minified)), want);
}

} // namespace
