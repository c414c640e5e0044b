// SPDX-License-Identifier: MIT
// Courses saved onto exFAT through exfat-fuse, as onto a USB stick or a
// phone's card: no hard links, no rename that refuses to replace, no unnamed
// files, Windows' names only, letter case ignored; and onto NTFS, through
// ntfs-3g and the kernel's ntfs3. The same courses on the test's own file
// system keep their names as they are.

#include "course_fixture.h"
#include "course_outcome.h"
#include "loopback_server.h"
#include "test_mounts.h"
#include "windows_names.h"

#include "engine/run/course_download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A fresh stick (exFAT unless told otherwise) as the working directory, for
// one test. Mounting needs root and /dev/fuse, which CI has: there the test
// fails rather than skips.
class exfat_stick {
public:
    explicit exfat_stick(const disk_format& format = exfat_fuse_format())
        : mount_(working_dir_.path() / "stick.img", working_dir_.path() / "stick", 64 << 20, format)
    {
        if (mount_.mounted())
            fs::current_path(path());
    }
    bool mounted() const { return mount_.mounted(); }
    const std::string& failure() const { return mount_.failure(); }
    fs::path path() const { return working_dir_.path() / "stick"; }

private:
    temporary_working_dir working_dir_;
    disk_mount mount_;
};

struct served_track {
    std::string title;
    std::string body;
};

// Serves a course of `tracks` under the page title `title`; returns its page address.
std::string serve(loopback_server& server, const std::string& title, const std::vector<served_track>& tracks)
{
    std::vector<std::pair<std::string, std::string>> script;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        script.push_back({tracks[i].title, server.address("/t/" + std::to_string(i) + ".m4a")});
        server.answer("/t/" + std::to_string(i) + ".mp3", tracks[i].body, 200, "audio/mpeg");
    }
    server.answer("/course", make_course_page(title, server.address("/list.js")));
    server.answer("/list.js", make_track_script(script));
    return server.address("/course");
}

TEST(exfat, a_course_is_saved_whole_and_a_second_download_appends_a_whole_body_to_each_file)
{
    if (!can_mount_fuse())
        GTEST_SKIP() << "mounting a FUSE file system needs root and /dev/fuse";
    exfat_stick stick;
    ASSERT_TRUE(stick.mounted()) << stick.failure();

    // Bodies held in memory and bodies spooled to a file of their own.
    std::vector<served_track> tracks;
    for (std::size_t i = 0; i < 6; ++i)
        tracks.push_back({"第" + std::to_string(i + 1) + "课", track_body(i, i % 2 ? (3 << 20) : (100 << 10))});
    loopback_server server;
    const std::string page = serve(server, "课程", tracks);

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("download " + std::to_string(round));
        auto the_course = read_course_download(page);
        the_course->run();
        EXPECT_EQ(failure_reasons(*the_course), (std::map<std::string, std::string>{}));
        std::map<std::string, std::string> expected;
        for (const auto& track : tracks) {
            std::string bodies;
            for (int i = 0; i < round; ++i)
                bodies += track.body;
            expected[track.title + ".mp3"] = bodies;
        }
        EXPECT_TRUE(same_files(folder_files(stick.path() / "课程"), expected)) << "and nothing of the program's own";
    }
}

// Each title as the stick names it and as a file system that takes any name
// does. Titles that end up with one name share one file, as equal titles do.
TEST(exfat, names_the_stick_refuses_are_mapped_and_elsewhere_kept)
{
    // Two titles that differ only in letter case, which the stick takes for one name.
    std::vector<windows_name_case> rows = windows_name_cases();
    rows.push_back({"Lesson", "Lesson.mp3", "Lesson.mp3"});
    rows.push_back({"LESSON", "Lesson.mp3", "LESSON.mp3"});
    // Beyond ASCII the stick folds by its own table: Latin, Greek and
    // full-width letters.
    rows.push_back({"Ärger", "Ärger.mp3", "Ärger.mp3"});
    rows.push_back({"ärger", "Ärger.mp3", "ärger.mp3"});
    rows.push_back({"Ωmega", "Ωmega.mp3", "Ωmega.mp3"});
    rows.push_back({"ωmega", "Ωmega.mp3", "ωmega.mp3"});
    rows.push_back({"ＡＢ", "ＡＢ.mp3", "ＡＢ.mp3"});
    rows.push_back({"ａｂ", "ＡＢ.mp3", "ａｂ.mp3"});
    std::vector<served_track> tracks;
    for (std::size_t i = 0; i < rows.size(); ++i)
        tracks.push_back({rows[i].title, track_body(i, 1000)});

    for (const bool on_stick : {true, false}) {
        SCOPED_TRACE(on_stick ? "exFAT" : "the test's own file system");
        std::unique_ptr<exfat_stick> stick;
        std::unique_ptr<temporary_working_dir> plain;
        fs::path root;
        if (on_stick) {
            if (!can_mount_fuse())
                continue;
            stick = std::make_unique<exfat_stick>();
            ASSERT_TRUE(stick->mounted()) << stick->failure();
            root = stick->path();
        } else {
            plain = std::make_unique<temporary_working_dir>();
            root = plain->path();
        }
        loopback_server server;
        auto the_course = read_course_download(serve(server, "课程: 名字?", tracks));
        the_course->run();
        EXPECT_TRUE(failure_reasons(*the_course).empty());
        EXPECT_EQ(the_course->folder(), (root / (on_stick ? "课程： 名字？" : "课程: 名字?")).string());

        const auto files = folder_files(the_course->folder());
        std::map<std::string, std::size_t> bodies_per_name;
        for (const auto& row : rows)
            ++bodies_per_name[on_stick ? row.windows : row.elsewhere];
        std::map<std::string, std::size_t> sizes;
        for (const auto& [name, bytes] : files)
            sizes[name] = bytes.size() / 1000;
        EXPECT_EQ(sizes, bodies_per_name);
    }
}

// NTFS takes names Windows refuses when Linux writes them, and Windows then
// cannot open those files: through ntfs-3g (a "fuseblk" mount that takes the
// probe name) and the kernel's ntfs3 alike, names are Windows' own. ntfs-3g
// keeps letter case apart, so titles that differ in it stay two files.
TEST(ntfs, names_windows_refuses_are_mapped_through_either_driver)
{
    if (!can_mount_fuse())
        GTEST_SKIP() << "mounting a FUSE file system needs root and /dev/fuse";
    std::vector<windows_name_case> rows = windows_name_cases();
    std::vector<served_track> tracks;
    for (std::size_t i = 0; i < rows.size(); ++i)
        tracks.push_back({rows[i].title, track_body(i, 1000)});

    struct driver_case {
        const char* name;
        disk_format format;
        // Whether it may be missing here (a kernel without the driver).
        bool optional;
    };
    for (const auto& driver : {driver_case{"ntfs-3g", ntfs_3g_format(), false},
                               driver_case{"ntfs3", ntfs3_format(), true}}) {
        SCOPED_TRACE(driver.name);
        exfat_stick stick(driver.format);
        if (!stick.mounted() && driver.optional) {
            std::cout << "[ SKIPPED  ] " << driver.name << ": " << stick.failure() << "\n";
            continue;
        }
        ASSERT_TRUE(stick.mounted()) << stick.failure();
        loopback_server server;
        std::vector<served_track> with_case = tracks;
        with_case.push_back({"Lesson", track_body(100, 1000)});
        with_case.push_back({"LESSON", track_body(101, 1000)});
        auto the_course = read_course_download(serve(server, "课程: 名字?", with_case));
        the_course->run();
        EXPECT_TRUE(failure_reasons(*the_course).empty());
        EXPECT_EQ(the_course->folder(), (stick.path() / "课程： 名字？").string());
        // Tracks that share a name land in their file in the order they end.
        std::map<std::string, std::multiset<std::string>> expected;
        for (std::size_t i = 0; i < rows.size(); ++i)
            expected[rows[i].windows].insert(tracks[i].body);
        expected["Lesson.mp3"] = {track_body(100, 1000)};
        expected["LESSON.mp3"] = {track_body(101, 1000)};
        std::map<std::string, std::multiset<std::string>> found;
        for (const auto& [name, bytes] : folder_files(the_course->folder()))
            for (std::size_t at = 0; at < bytes.size(); at += 1000)
                found[name].insert(bytes.substr(at, 1000));
        EXPECT_EQ(found, expected);
    }
}

} // namespace
