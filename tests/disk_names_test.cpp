// SPDX-License-Identifier: MIT
#include "course_fixture.h"
#include "windows_names.h"

#include "engine/disk/disk_names.h"
#include "engine/utf8.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct name_case {
    std::string title;
    std::string want;
};

TEST(make_name_component, replaces_separators_collapses_blanks_and_keeps_everything_else)
{
    const std::vector<name_case> cases = {
        {"a/b", "a_b"},
        {"a\\b", "a_b"},
        {"/", "_"},
        {"../../etc", ".._.._etc"},
        {"...", "..."},
        {".a", ".a"},
        {". a", ". a"},
        {"中文课程", "中文课程"},
        {" 第一课\n\r\t 2 ", "第一课 2"},
        // An indented title over several lines, as some pages write it.
        {"\n    名字课程 - 某网站\n  ", "名字课程 - 某网站"},
        {"a\f\f b", "a b"},
        // Only the blanks a browser collapses: an ideographic space stays.
        {"\u3000课\u3000", "\u3000课\u3000"},
        {"\"q\" 'q' :*?<>|", "\"q\" 'q' :*?<>|"},
        // Opening a name with a NUL must fail, so it is never cut short here.
        {"a\0b"s, "a\0b"s},
    };
    for (const auto& [title, want] : cases) {
        SCOPED_TRACE(testing::PrintToString(title));
        EXPECT_EQ(make_name_component(title), want);
    }
}

// A title that leaves nothing to name the folder by, or only the folder itself
// or its parent, never names a hidden or odd folder.
TEST(make_name_component, an_empty_or_dots_only_title_names_an_untitled_course)
{
    for (const std::string title : {"", " ", "\n\t \r", ".", "..", " .. ", "\n.\n"}) {
        SCOPED_TRACE(testing::PrintToString(title));
        EXPECT_EQ(make_name_component(title), "未命名课程");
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
        {"'", "第3首.mp3"},
        {"", "第3首.mp3"},
        {" \n ", "第3首.mp3"},
        {"' '", "第3首.mp3"},
        {".mp3", ".mp3.mp3"},
        {"a/b\\c", "a_b_c.mp3"},
        {"'a/'b", "a_b.mp3"},
        {" 第一 课\n", "第一 课.mp3"},
        {"\n  第一课\n  （上）\n", "第一课 （上）.mp3"},
        {"' a '", "a.mp3"},
        // "..mp3" and "...mp3" would hide from a file list.
        {".", "第3首.mp3"},
        {"'..'", "第3首.mp3"},
        {"...", "....mp3"},
        {"a\0b"s, "a\0b.mp3"s},
    };
    for (const auto& [title, want] : cases) {
        SCOPED_TRACE(testing::PrintToString(title));
        EXPECT_EQ(make_track_file_name(title, 3), want);
    }
}

std::string repeat(std::string_view piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Titles too long for one name are cut at the last whole character that fits,
// after the other rules; the track name keeps its ".mp3" inside the limit.
// A cut track name also keeps a mark of its whole title ("~" and eight
// hexadecimal digits), so titles that differ only after the cut stay apart,
// where the limit leaves room for it.
TEST(make_name_component, cuts_long_names_at_a_character_boundary)
{
    struct long_case {
        std::string title;
        std::size_t name_max;
        std::string folder;
        // What the track name starts with; a cut one has the mark behind it.
        std::string track_stem;
        bool track_cut;
    };
    const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600, four bytes
    const std::vector<long_case> cases = {
        {std::string(300, 'a'), 255, std::string(255, 'a'), std::string(242, 'a'), true},
        {std::string(255, 'a'), 255, std::string(255, 'a'), std::string(242, 'a'), true},
        {std::string(251, 'a'), 255, std::string(251, 'a'), std::string(251, 'a'), false},
        // 86 characters of three bytes: 258 bytes.
        {repeat("课", 86), 255, repeat("课", 85), repeat("课", 80), true},
        {"a" + repeat("课", 100), 255, "a" + repeat("课", 84), "a" + repeat("课", 80), true},
        {std::string(253, 'x') + smile + "tail", 255, std::string(253, 'x'), std::string(242, 'x'), true},
        {std::string(250, 'x') + smile + "tail", 255, std::string(250, 'x') + smile + "t", std::string(242, 'x'),
         true},
        // Quotes go and separators are replaced before the cut.
        {"'" + std::string(300, 'q') + "'", 255, "'" + std::string(254, 'q'), std::string(242, 'q'), true},
        {std::string(300, '/'), 255, std::string(255, '_'), std::string(242, '_'), true},
        // A folder that reports a smaller limit.
        {"第一课第二课", 14, "第一课第", "第一课", false},
        {"第一课第二课第三课第四课", 40, "第一课第二课第三课第四课", "第一课第二课第三课第四课", false},
        {"第一课第二课第三课第四课第五课", 40, "第一课第二课第三课第四课第", "第一课第二课第三课", true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.title.substr(0, 40) + "… (" + std::to_string(row.title.size()) + " bytes, limit "
                     + std::to_string(row.name_max) + ")");
        const std::string folder = make_name_component(row.title, {row.name_max});
        const std::string track = make_track_file_name(row.title, 1, {row.name_max});
        EXPECT_EQ(folder, row.folder);
        const std::string mark = row.track_cut ? track.substr(row.track_stem.size(), 9) : "";
        EXPECT_EQ(track, row.track_stem + mark + ".mp3");
        if (row.track_cut)
            EXPECT_TRUE(std::regex_match(mark, std::regex("~[0-9a-f]{8}"))) << mark;
        for (const std::string& name : {folder, track}) {
            EXPECT_LE(name.size(), row.name_max);
            EXPECT_TRUE(is_valid_utf8(name));
        }
    }
}

// Titles that the cut would make one name keep names of their own, the same
// on every run, so a second download finds each track's file again.
TEST(make_track_file_name, long_titles_that_differ_only_after_the_cut_get_names_of_their_own)
{
    const std::string prefix = repeat("很长的标题", 20);
    const std::vector<std::string> titles = {prefix + "（上）", prefix + "（中）", prefix + "（下）"};
    std::vector<std::string> names;
    for (std::size_t i = 0; i < titles.size(); ++i)
        names.push_back(make_track_file_name(titles[i], i + 1));
    for (std::size_t i = 0; i < titles.size(); ++i) {
        SCOPED_TRACE(titles[i]);
        EXPECT_LE(names[i].size(), k_default_name_max);
        EXPECT_EQ(make_track_file_name(titles[i], 7), names[i]) << "the same name for the same title";
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(names[i], names[j]);
    }
    // Where Windows' names are needed too, the name and its mark fit.
    EXPECT_LE(make_track_file_name(prefix + "?", 1, {k_default_name_max, true}).size(), k_default_name_max);
}

// Where the file system takes Windows' names only, what Windows refuses is
// mapped as Windows-safe tools do; elsewhere the same titles stay as they are.
TEST(make_track_file_name, maps_what_windows_refuses_only_where_the_folder_needs_it)
{
    for (const auto& row : windows_name_cases()) {
        SCOPED_TRACE(testing::PrintToString(row.title));
        EXPECT_EQ(make_track_file_name(row.title, 4, {k_default_name_max, true}), row.windows);
        EXPECT_EQ(make_track_file_name(row.title, 4, {k_default_name_max, false}), row.elsewhere);
    }
    // Dropping trailing dots can leave nothing.
    EXPECT_EQ(make_track_file_name("...", 4, {k_default_name_max, true}), "第4首.mp3");
    EXPECT_EQ(make_track_file_name("...", 4, {k_default_name_max, false}), "....mp3");
    EXPECT_EQ(make_name_component("CON", {k_default_name_max, true}), "CON_");
    EXPECT_EQ(make_name_component("课程: 第一部分. ", {k_default_name_max, true}), "课程： 第一部分");
    EXPECT_EQ(make_name_component(" .. ", {k_default_name_max, true}), "未命名课程");
    // A full-width form takes three bytes: the cut comes after the mapping.
    const std::string mapped_and_cut = make_track_file_name(std::string(250, 'a') + "?", 1, {255, true});
    EXPECT_TRUE(mapped_and_cut.starts_with(std::string(242, 'a') + "~") && mapped_and_cut.size() == 255)
        << mapped_and_cut;
}

// The limit is the folder's own: a name of that many bytes can be created in
// it, one byte more cannot.
// Numbered names: the place in the course zero-padded to the digits of the
// track count (at least two) before the title; the rest as without.
TEST(make_numbered_track_file_name, puts_the_padded_place_before_the_title)
{
    struct numbered_case {
        std::string title;
        std::size_t position;
        std::size_t track_count;
        name_rules rules;
        std::string want;
    };
    const std::vector<numbered_case> cases = {
        {"'第3课'", 3, 12, {}, "03 - 第3课.mp3"},
        {"第12课", 12, 12, {}, "12 - 第12课.mp3"},
        {"第3课", 3, 120, {}, "003 - 第3课.mp3"},
        {"一", 1, 1, {}, "01 - 一.mp3"},
        {"末", 1000, 1000, {}, "1000 - 末.mp3"},
        // A title that starts with a number of its own keeps it.
        {"3. Lesson", 3, 9, {}, "03 - 3. Lesson.mp3"},
        // Names Windows refuses are mapped as without a number.
        {"a:b?c*", 2, 12, {k_default_name_max, true}, "02 - a\uFF1Ab\uFF1Fc\uFF0A.mp3"},
        {"", 4, 12, {}, "04 - 第4首.mp3"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.title);
        EXPECT_EQ(make_numbered_track_file_name(row.title, row.position, row.track_count, row.rules), row.want);
    }
    // A long title is cut so that its number and ".mp3" stay, and keeps its mark.
    const std::string cut = make_numbered_track_file_name(repeat("课", 100), 7, 120, {});
    EXPECT_LE(cut.size(), k_default_name_max);
    EXPECT_TRUE(cut.starts_with("007 - 课课"));
    EXPECT_TRUE(std::regex_search(cut, std::regex("~[0-9a-f]{8}\\.mp3$"))) << cut;
    EXPECT_TRUE(is_valid_utf8(cut));
    // Two tracks of one title get files of their own.
    EXPECT_NE(make_numbered_track_file_name("同名", 1, 2), make_numbered_track_file_name("同名", 2, 2));
}

TEST(name_max_in, is_the_longest_name_the_folder_takes)
{
    temporary_working_dir dir;
    const std::size_t name_max = name_max_in(dir.path().string());
    ASSERT_GT(name_max, 4u);
    const auto create = [&](std::size_t length) {
        const std::string path = (dir.path() / std::string(length, 'n')).string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        return fd >= 0 ? 0 : error;
    };
    EXPECT_EQ(create(name_max), 0);
    EXPECT_EQ(create(name_max + 1), ENAMETOOLONG);
    EXPECT_EQ(name_max_in((dir.path() / "missing").string()), k_default_name_max);
}

} // namespace
