// SPDX-License-Identifier: MIT
#include "engine/visible_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

TEST(visible_text, control_characters_and_line_separators_become_escapes)
{
    // The NUL row passes its length, since the bare literal would end at the NUL. Split literals
    // stop a hex escape from swallowing the following b.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"第1课.mp3", "第1课.mp3"},
        {std::string("a\0b", 3), "a\\0b"},
        {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
        {"\x1b[31m红", "\\x1b[31m红"},
        {"a\x7f", "a\\x7f"},
        {"a\xc2\x9b" "b", "a\\x9bb"},            // C1 control
        {"a\xe2\x80\xa8" "b", "a\\u2028b"},      // line separator
        {"a\xe2\x80\xa9" "b", "a\\u2029b"},      // paragraph separator
        {"\xf0\x9f\x8e\xb5", "\xf0\x9f\x8e\xb5"},  // a 4-byte character stays
        {"a\xff" "b", "a\\xffb"},                // not UTF-8
        {"a\xe7\xac", "a\\xe7\\xac"},             // cut short
    };
    for (const auto& [text, want] : rows) {
        SCOPED_TRACE(want);
        EXPECT_EQ(make_visible_text(text), want);
    }
}
