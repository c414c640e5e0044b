// SPDX-License-Identifier: MIT
#include "course_fixture.h"
#include "course_job.h"
#include "course_outcome.h"
#include "half_hanging_course.h"
#include "loopback_server.h"
#include "test_mounts.h"
#include "wait_for.h"

#include "engine/course_failure.h"
#include "engine/run/course_download.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;


size_t size_of(const fs::path& file)
{
    std::error_code missing;
    const auto size = fs::file_size(file, missing);
    return missing ? 0 : static_cast<size_t>(size);
}

// The files a course of tracks "t0".."t<count - 1>" should leave: each its
// whole body of `body_size(track)` bytes or, for a track that failed, no file.
template <class BodySize>
std::map<std::string, std::string> whole_files(const std::map<std::string, std::string>& reasons, size_t count,
                                               BodySize body_size)
{
    std::map<std::string, std::string> files;
    for (size_t i = 0; i < count; ++i) {
        const std::string name = "t" + std::to_string(i) + ".mp3";
        if (!reasons.count(name))
            files[name] = track_body(i, body_size(i));
    }
    return files;
}

// Waits in a handler, bounded, until `done` holds or the server shuts down.
template <class Predicate>
void hold_answer(const loopback_server& server, Predicate done)
{
    wait_for([&] { return server.stopping() || done(); }, std::chrono::seconds(30));
}

// A fresh tmpfs of `bytes` as the working directory, for one test.
class small_disk {
public:
    explicit small_disk(size_t bytes) : mount_(working_dir_.path() / "disk", bytes)
    {
        if (mount_.mounted())
            fs::current_path(path());
    }
    bool mounted() const { return mount_.mounted(); }
    fs::path path() const { return working_dir_.path() / "disk"; }

    size_t free_bytes() const
    {
        struct statvfs space {};
        return ::statvfs(path().c_str(), &space) == 0 ? space.f_bavail * space.f_frsize : 0;
    }

private:
    temporary_working_dir working_dir_;
    tmpfs_mount mount_;
};

TEST(disk_faults, a_disk_filling_up_fails_the_tracks_that_do_not_fit_and_keeps_whole_bodies)
{
    if (!private_mounts::available())
        GTEST_SKIP() << "mounting is not permitted here";
    small_disk disk(8 << 20);
    ASSERT_TRUE(disk.mounted());
    const fs::path folder = disk.path() / "course";

    // Bodies of 512 KiB and 2.5 MiB, 18 MiB in all, for 8 MiB. The first
    // track is let through alone, so at least one is known to fit.
    constexpr size_t k_tracks = 12;
    auto body_size = [](size_t track) -> size_t { return track % 2 ? (5 << 20) / 2 : 512 << 10; };
    loopback_server server;
    std::vector<std::pair<std::string, std::string>> tracks;
    for (size_t i = 0; i < k_tracks; ++i) {
        tracks.push_back({"t" + std::to_string(i), server.address("/t/" + std::to_string(i) + ".m4a")});
        server.answer_with("/t/" + std::to_string(i) + ".mp3",
                           [&server, &folder, body_size, i](const httplib::Request&, httplib::Response& response) {
                               if (i > 0)
                                   hold_answer(server, [&] { return size_of(folder / "t0.mp3") == body_size(0); });
                               response.set_content(track_body(i, body_size(i)), "audio/mpeg");
                           });
    }
    server.answer("/course", make_course_page("course", server.address("/list.js")));
    server.answer("/list.js", make_track_script(tracks));

    auto the_course = read_course_download(server.address("/course"));
    the_course->run();

    // Each file holds its whole body or, for a track that failed, nothing.
    const auto reasons = failure_reasons(*the_course);
    const auto expected = whole_files(reasons, k_tracks, body_size);
    size_t saved_bytes = 0;
    for (const auto& [name, bytes] : expected)
        saved_bytes += bytes.size();
    EXPECT_TRUE(same_files(folder_files(folder), expected)) << "and no leftover spool";
    EXPECT_FALSE(reasons.count("t0.mp3"));
    EXPECT_FALSE(reasons.empty());
    EXPECT_LE(saved_bytes, size_t{8} << 20);
    for (const auto& [name, reason] : reasons)
        EXPECT_EQ(reason, "磁盘已满") << name;
}

// Bodies past what a transfer holds in memory, so each goes to a spool file as
// it arrives; small enough for ten runs under the sanitizers.
constexpr std::size_t k_filling_tracks = 20;
constexpr std::size_t k_filling_body_size = 3 << 20;

// Downloads the course at `page`, of 20 bodies of 3 MiB, onto a fresh disk of
// 20 MiB: six bodies fit, seven do not; ten are received at once. Returns
// whether exactly six whole bodies were saved and nothing else.
bool fill_a_nearly_full_disk(const std::string& page)
{
    small_disk disk(20 << 20);
    EXPECT_TRUE(disk.mounted());
    if (!disk.mounted())
        return false;
    auto the_course = read_course_download(page);
    the_course->run();

    const auto reasons = failure_reasons(*the_course);
    const auto expected = whole_files(reasons, k_filling_tracks, [](size_t) { return k_filling_body_size; });
    const testing::AssertionResult whole = same_files(folder_files(disk.path() / "course"), expected);
    EXPECT_TRUE(whole) << "and no leftover spool";
    EXPECT_EQ(k_filling_tracks - reasons.size(), 6u) << "tracks saved";
    bool only_full = true;
    for (const auto& [name, reason] : reasons) {
        only_full = only_full && reason == "磁盘已满";
        EXPECT_EQ(reason, "磁盘已满") << name;
    }
    return whole && k_filling_tracks - reasons.size() == 6 && only_full;
}

// Every time: each body's room is set aside before it arrives, so ten bodies
// received at once never starve each other of the last free space.
TEST(disk_faults, a_nearly_full_disk_saves_as_many_whole_tracks_as_fit_every_time)
{
    if (!private_mounts::available())
        GTEST_SKIP() << "mounting is not permitted here";
    loopback_server server;
    std::vector<std::pair<std::string, std::string>> tracks;
    for (std::size_t i = 0; i < k_filling_tracks; ++i) {
        tracks.push_back({"t" + std::to_string(i), server.address("/t/" + std::to_string(i) + ".m4a")});
        server.answer("/t/" + std::to_string(i) + ".mp3", track_body(i, k_filling_body_size), 200, "audio/mpeg");
    }
    server.answer("/course", make_course_page("course", server.address("/list.js")));
    server.answer("/list.js", make_track_script(tracks));

    for (int run = 1; run <= 10; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        if (!fill_a_nearly_full_disk(server.address("/course")))
            break;
    }
}

TEST(disk_faults, a_track_the_disk_cannot_hold_leaves_its_file_as_it_was)
{
    if (!private_mounts::available())
        GTEST_SKIP() << "mounting is not permitted here";
    struct space_case {
        size_t body;
        size_t free;
        // Otherwise the body may be saved whole, if the program needs no
        // room beyond the body itself.
        bool cannot_fit;
    };
    const space_case cases[] = {
        {1 << 20, 1 << 19, true},
        {3 << 20, (3 << 20) / 2, true},
        {3 << 20, (9 << 20) / 2, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE("body " + std::to_string(row.body) + ", free " + std::to_string(row.free));
        small_disk disk(8 << 20);
        ASSERT_TRUE(disk.mounted());
        fs::create_directory(disk.path() / "course");
        std::ofstream(disk.path() / "course" / "big.mp3") << "earlier";
        std::ofstream(disk.path() / "filler") << std::string(disk.free_bytes() - row.free, 'f');
        ASSERT_EQ(disk.free_bytes(), row.free);

        loopback_server server;
        std::atomic<bool> big_ended{false};
        server.answer("/a/BIG.mp3", track_body(0, row.body));
        // A small track that waits for the big one: the space a failed track
        // gives back is usable again.
        server.answer_with("/a/SMALL.mp3", [&](const httplib::Request&, httplib::Response& response) {
            hold_answer(server, [&] { return big_ended.load(); });
            response.set_content(track_body(1, 64 << 10), "audio/mpeg");
        });
        server.answer("/course", make_course_page("course", server.address("/list.js")));
        server.answer("/list.js", make_track_script({{"big", server.address("/a/big.m4a")},
                                                     {"small", server.address("/a/small.m4a")}}));

        auto the_course = read_course_download(server.address("/course"), {}, [&](size_t) { big_ended = true; });
        the_course->run();

        const auto reasons = failure_reasons(*the_course);
        const bool big_failed = reasons.count("big.mp3") > 0;
        EXPECT_TRUE(big_failed || !row.cannot_fit);
        const std::map<std::string, std::string> no_failure;
        const std::map<std::string, std::string> big_failure = {{"big.mp3", "磁盘已满"}};
        EXPECT_EQ(reasons, big_failed ? big_failure : no_failure);
        EXPECT_TRUE(same_files(folder_files(disk.path() / "course"),
                               {{"big.mp3", big_failed ? "earlier" : "earlier" + track_body(0, row.body)},
                                {"small.mp3", track_body(1, 64 << 10)}}));
    }
}

// A body whose length the answer names, and that the disk has no room for,
// fails before any of it is received: its room is set aside first. Without
// that, it would fill the disk up to the last byte, and only then fail.
TEST(disk_faults, a_body_the_disk_has_no_room_for_fails_before_it_is_received)
{
    if (!private_mounts::available())
        GTEST_SKIP() << "mounting is not permitted here";
    small_disk disk(8 << 20);
    ASSERT_TRUE(disk.mounted());
    std::ofstream(disk.path() / "filler") << std::string(disk.free_bytes() - (3 << 20), 'f');

    loopback_server server;
    server.answer("/a/BIG.mp3", track_body(0, 6 << 20), 200, "audio/mpeg");
    server.answer("/course", make_course_page("course", server.address("/list.js")));
    server.answer("/list.js", make_track_script({{"big", server.address("/a/big.m4a")}}));

    auto the_course = read_course_download(server.address("/course"));
    the_course->run();

    EXPECT_EQ(failure_reasons(*the_course), (std::map<std::string, std::string>{{"big.mp3", "磁盘已满"}}));
    EXPECT_EQ(the_course->bytes_received(), 0u);
    EXPECT_TRUE(folder_files(disk.path() / "course").empty()) << "no empty file, no spool";
    EXPECT_EQ(disk.free_bytes(), size_t{3} << 20) << "the room set aside is given back";
}

TEST(disk_faults, a_course_folder_that_cannot_be_written_fails_every_track_and_the_job_ends)
{
    temporary_working_dir working_dir;
    const fs::path folder = working_dir.path() / "course";
    fs::create_directory(folder);
    std::ofstream(folder / "one.mp3") << "earlier";

    // Root writes through permission bits, so a root run needs a read-only mount.
    std::unique_ptr<read_only_view> read_only;
    if (private_mounts::available()) {
        read_only = std::make_unique<read_only_view>(folder);
        ASSERT_TRUE(read_only->mounted());
    } else if (::geteuid() != 0) {
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    } else {
        GTEST_SKIP() << "running as root without permission to mount";
    }

    loopback_server server;
    server.answer("/course", make_course_page("course", server.address("/list.js")));
    server.answer("/list.js", make_track_script({{"one", server.address("/a/one.m4a")},
                                                 {"two", server.address("/a/two.m4a")},
                                                 {"three", server.address("/a/three.m4a")}}));
    for (const char* path : {"/a/ONE.mp3", "/a/TWO.mp3", "/a/THREE.mp3"})
        server.answer(path, "body");

    auto the_course = read_course_download(server.address("/course"));
    the_course->run();

    // Each says why: a read-only disk is not a matter of permissions.
    const std::string why = read_only ? "无法创建文件：只读文件系统" : "无法创建文件：没有写入权限";
    EXPECT_EQ(failure_reasons(*the_course),
              (std::map<std::string, std::string>{{"one.mp3", why}, {"two.mp3", why}, {"three.mp3", why}}));
    EXPECT_EQ(folder_files(folder), (std::map<std::string, std::string>{{"one.mp3", "earlier"}}));
    EXPECT_EQ(server.requested_paths(), (std::vector<std::string>{"/course", "/list.js"}))
        << "a track whose file cannot be opened is not fetched";
    if (!read_only)
        fs::permissions(folder, fs::perms::owner_all);
}

// A course folder that cannot be made says why: the working directory is
// read-only, or its disk has no room left for a new folder.
TEST(disk_faults, a_course_folder_that_cannot_be_made_says_why)
{
    if (!private_mounts::available())
        GTEST_SKIP() << "mounting is not permitted here";
    struct folder_case {
        const char* name;
        std::string reason;
    };
    for (const auto& row : {folder_case{"read-only working directory", "无法创建文件夹：只读文件系统"},
                            folder_case{"no room for a folder", "无法创建文件夹：磁盘已满"}}) {
        SCOPED_TRACE(row.name);
        temporary_working_dir working_dir;
        std::unique_ptr<read_only_view> read_only;
        std::unique_ptr<tmpfs_mount> full;
        if (row.reason.ends_with("只读文件系统")) {
            read_only = std::make_unique<read_only_view>(working_dir.path());
            ASSERT_TRUE(read_only->mounted());
        } else {
            // Its root folder takes the only inode there is.
            full = std::make_unique<tmpfs_mount>(working_dir.path() / "disk", 1 << 20, ",nr_inodes=1");
            ASSERT_TRUE(full->mounted());
            fs::current_path(working_dir.path() / "disk");
        }
        loopback_server server;
        server.answer("/course", make_course_page("course", server.address("/list.js")));
        server.answer("/list.js", make_track_script({{"one", server.address("/a/one.m4a")}}));

        auto the_course = read_course_download(server.address("/course"));
        try {
            the_course->run();
            ADD_FAILURE() << "the course folder was made";
        } catch (const std::exception& failure) {
            EXPECT_EQ(describe_course_failure(failure), row.reason);
        }
        fs::current_path(working_dir.path());
    }
}

TEST(disk_faults, a_job_killed_part_way_leaves_whole_bodies_only)
{
    temporary_working_dir working_dir;
    const fs::path folder = working_dir.path() / "course";
    fs::create_directory(folder);
    std::ofstream(folder / "t0.mp3") << "earlier";
    std::ofstream(folder / "t10.mp3") << "earlier";

    // At the kill each of the ten transfers holds half a body.
    constexpr size_t k_tracks = 20;
    constexpr size_t k_body_size = 256 << 10;
    const half_hanging_course served("course", k_tracks, 10, k_body_size);
    auto job = start_course_job(served.page(), working_dir.path(), {},
                                (working_dir.path() / "job.log").string());

    auto whole_before_kill = [&] {
        for (size_t i = 0; i < 10; ++i) {
            if (size_of(folder / ("t" + std::to_string(i) + ".mp3")) != k_body_size + (i == 0 ? 7 : 0))
                return false;
        }
        return true;
    };
    const bool reached = wait_for([&] { return served.hanging() == 10 && whole_before_kill(); });
    job->signal(SIGKILL);
    const auto status = job->wait_for_end(20s);
    ASSERT_TRUE(reached) << "the job never got to ten whole tracks and ten half ones";
    EXPECT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);

    // A track in flight has no file yet where its body would take its name in
    // one step, and an empty one where the file is made first.
    const auto files = folder_files(folder);
    std::map<std::string, std::string> expected;
    for (size_t i = 0; i < k_tracks; ++i) {
        const std::string name = "t" + std::to_string(i) + ".mp3";
        if (i < 10)
            expected[name] = track_body(i, k_body_size);
        else if (files.contains(name))
            expected[name] = "";
    }
    expected["t0.mp3"].insert(0, "earlier");
    expected["t10.mp3"] = "earlier";
    EXPECT_TRUE(same_files(files, expected)) << "no half body, no leftover spool";
}

// What is no plain file of the course's own where a track file or the course
// folder goes is not written: a FIFO would wait for a reader forever, and a
// symbolic link at a track's name would carry the body out of the course
// folder (into a file of anyone who may write there). It fails that track, or
// the course, at once with a reason, and is left as it is. A course folder
// that is a link the user made to a folder is used as the folder.
TEST(disk_faults, what_is_no_plain_file_in_place_of_a_file_fails_at_once_and_the_rest_is_saved)
{
    struct planted_case {
        const char* name;
        // Makes what stands in the way, inside the working directory `work`.
        std::function<void(const fs::path& work)> plant;
        int exit_status;
        // What the quiet run prints, if anything.
        const char* said;
        // Where the tracks that are saved go.
        const char* saved_into;
    };
    const auto make_fifo = [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); };
    const planted_case cases[] = {
        {"a FIFO at a track's name", [&](const fs::path& work) { make_fifo(work / "course/t1.mp3"); }, 1,
         "t1.mp3 — 不是普通文件", "course"},
        {"a link at a track's name to a file outside the course folder",
         [](const fs::path& work) {
             std::ofstream(work / "outside.mp3") << "earlier";
             fs::create_symlink("../outside.mp3", work / "course/t1.mp3");
         },
         1, "t1.mp3 — 不是普通文件", "course"},
        {"a link at a track's name to nothing",
         [](const fs::path& work) { fs::create_symlink("../missing.mp3", work / "course/t1.mp3"); }, 1,
         "t1.mp3 — 不是普通文件", "course"},
        {"a FIFO at the course folder's name",
         [&](const fs::path& work) {
             fs::remove(work / "course");
             make_fifo(work / "course");
         },
         2, "无法创建文件夹：已有同名文件", nullptr},
        {"the course folder a link to a folder elsewhere",
         [](const fs::path& work) {
             fs::remove(work / "course");
             fs::create_directory(work / "elsewhere");
             fs::create_directory_symlink("elsewhere", work / "course");
         },
         0, nullptr, "elsewhere"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        temporary_working_dir working_dir;
        const fs::path work = working_dir.path() / "work";
        fs::create_directories(work / "course");
        row.plant(work);
        const auto entries_before = [&work] {
            std::map<std::string, std::string> entries;
            for (const auto& entry : fs::recursive_directory_iterator(work)) {
                const auto status = entry.symlink_status();
                entries[fs::relative(entry.path(), work).string()] =
                    fs::is_symlink(status) ? "link to " + fs::read_symlink(entry.path()).string()
                    : fs::is_regular_file(status) ? read_file_bytes(entry.path())
                                                  : "not a file";
            }
            return entries;
        };
        const auto planted = entries_before();

        loopback_server server;
        std::vector<std::pair<std::string, std::string>> tracks;
        for (size_t i = 0; i < 3; ++i) {
            tracks.push_back({"t" + std::to_string(i), server.address("/t/" + std::to_string(i) + ".m4a")});
            server.answer("/t/" + std::to_string(i) + ".mp3", track_body(i, 1000), 200, "audio/mpeg");
        }
        server.answer("/course", make_course_page("course", server.address("/list.js")));
        server.answer("/list.js", make_track_script(tracks));

        const std::string log = (working_dir.path() / "job.log").string();
        auto job = start_course_job(server.address("/course"), work, {}, log);
        const auto status = job->wait_for_end(std::chrono::seconds(20));
        ASSERT_TRUE(status) << "the job hung";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == row.exit_status) << read_file_bytes(log);
        if (row.said)
            EXPECT_NE(read_file_bytes(log).find(row.said), std::string::npos) << read_file_bytes(log);
        auto left = entries_before();
        if (row.saved_into) {
            for (size_t i = 0; i < 3; ++i) {
                const std::string track = std::string(row.saved_into) + "/t" + std::to_string(i) + ".mp3";
                if (row.exit_status == 1 && i == 1)
                    continue;
                EXPECT_EQ(left[track], track_body(i, 1000)) << track;
                left.erase(track);
            }
        }
        EXPECT_EQ(left, planted) << "what was planted is left as it was, and nothing else is written";
    }
}

} // namespace
