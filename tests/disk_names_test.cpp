#include "engine/disk_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct name_case {
    std::string title;
    std::string want;
};

TEST(make_name_component, replaces_separators_and_keeps_everything_else)
{
    const std::vector<name_case> cases = {
        {"a/b", "a_b"},
        {"a\\b", "a_b"},
        {"/", "_"},
        {"../../etc", ".._.._etc"},
        {"...", "..."},
        {".a", ".a"},
        {". ", ". "},
        {"中文课程", "中文课程"},
        {" 第一课\n\r\t 2 ", " 第一课\n\r\t 2 "},
        {"\"q\" 'q' :*?<>|", "\"q\" 'q' :*?<>|"},
        // Opening a name with a NUL must fail, so it is never cut short here.
        {"a\0b"s, "a\0b"s},
        {"", ""},
    };
    for (const auto& [title, want] : cases) {
        SCOPED_TRACE(testing::PrintToString(title));
        EXPECT_EQ(make_name_component(title), want);
    }
}

TEST(make_name_component, never_names_the_folder_itself_or_its_parent)
{
    for (const std::string title : {".", ".."}) {
        SCOPED_TRACE(title);
        const std::string name = make_name_component(title);
        EXPECT_NE(name, ".");
        EXPECT_NE(name, "..");
        EXPECT_FALSE(name.empty());
        EXPECT_EQ(name.find_first_of("/\\"), std::string::npos) << name;
    }
}

TEST(make_track_file_name, drops_single_quotes_and_adds_mp3)
{
    const std::vector<name_case> cases = {
        {"'第一课'", "第一课.mp3"},
        {"it's", "its.mp3"},
        {"\"second\"", "\"second\".mp3"},
        {"'", ".mp3"},
        {"", ".mp3"},
        {".mp3", ".mp3.mp3"},
        {"a/b\\c", "a_b_c.mp3"},
        {"'a/'b", "a_b.mp3"},
        {" 第一 课\n", " 第一 课\n.mp3"},
        // Only the folder name needs guarding against dots: "x.mp3" files
        // can never mean the folder or its parent.
        {".", "..mp3"},
        {"'..'", "...mp3"},
        {"a\0b"s, "a\0b.mp3"s},
    };
    for (const auto& [title, want] : cases) {
        SCOPED_TRACE(testing::PrintToString(title));
        EXPECT_EQ(make_track_file_name(title), want);
    }
}

} // namespace
