// SPDX-License-Identifier: MIT
// Download jobs in processes of their own: killed at chosen points, the
// placing of a body included, and two at once on one course, on the test's
// own file system and on an exFAT stick (no hard links, no rename that
// refuses to replace), with and without tags ahead of first bodies.
// Afterwards every track file holds whole bodies only, a new one behind its tag.

#include "course_fixture.h"
#include "course_job.h"
#include "course_outcome.h"
#include "id3_tags.h"
#include "loopback_server.h"
#include "test_mounts.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool is_track_file(const std::string& name)
{
    return name.size() >= 4 && name.substr(name.size() - 4) == ".mp3";
}

struct stop_track {
    const char* title;
    std::size_t size;
    // What the track file held before the first download; none when absent.
    const char* earlier;
};

// Large bodies go through a spool file, small ones stay in memory.
const stop_track k_stop_tracks[] = {
    {"big-new", 3 << 20, nullptr},
    {"big-old", 3 << 20, "earlier"},
    {"small-new", 200 << 10, nullptr},
    {"small-old", 200 << 10, "earlier"},
};

struct stop_case {
    const char* name;
    // PLACING_PAUSE for the first download; none stops it while every body
    // is still half received.
    const char* pause;
    // The track whose placing is cut, or none.
    const char* cut_track;
    // Where the placing stopped at exists: a new track file is made with its
    // body in one step where the file system has unnamed files (here), and
    // made empty first, then filled or replaced, where it has not (the stick).
    enum { anywhere, unnamed_files, named_first } where = anywhere;
};

// Where the jobs download to: the test's own file system, or an exFAT stick
// mounted inside the test's working directory.
class download_place {
public:
    explicit download_place(bool on_stick)
    {
        if (on_stick)
            stick_ = std::make_unique<disk_mount>(working_dir_.path() / "stick.img", working_dir_.path() / "stick",
                                                  64 << 20, exfat_fuse_format());
    }
    // Why the place could not be made, or nothing.
    std::string failure() const { return stick_ && !stick_->mounted() ? stick_->failure() : ""; }
    fs::path logs() const { return working_dir_.path(); }
    fs::path path() const { return stick_ ? working_dir_.path() / "stick" : working_dir_.path(); }

private:
    temporary_working_dir working_dir_;
    std::unique_ptr<disk_mount> stick_;
};

// The bytes of a new track file past its tag: all of it untagged, nothing
// when a tagged file starts with no ID3v2.3 tag.
std::optional<std::string_view> after_tag(std::string_view content, bool tagged)
{
    if (!tagged)
        return content;
    const std::size_t tag_size = leading_id3_size(content);
    if (tag_size == 0 || content[3] != 3)
        return std::nullopt;
    return content.substr(tag_size);
}

// Runs one download with the stop of `row`, then a whole second download,
// both with --tags when `tagged`.
void check_stop_case(const stop_case& row, bool on_stick, bool tagged)
{
    const std::vector<std::string> options = tagged ? std::vector<std::string>{"--tags"} : std::vector<std::string>{};
    download_place place(on_stick);
    ASSERT_EQ(place.failure(), "");
    const fs::path folder = place.path() / "course";
    fs::create_directory(folder);
    for (const auto& track : k_stop_tracks)
        if (track.earlier)
            std::ofstream(folder / (std::string(track.title) + ".mp3")) << track.earlier;

    std::atomic<bool> hold_halfway{row.pause == nullptr};
    std::atomic<int> halfway{0};
    loopback_server server;
    std::vector<std::pair<std::string, std::string>> script;
    for (std::size_t i = 0; i < std::size(k_stop_tracks); ++i) {
        const std::string title = k_stop_tracks[i].title;
        script.push_back({title, server.address("/t/" + title + ".m4a")});
        std::string upper = title;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const std::string body = track_body(i, k_stop_tracks[i].size);
        server.answer_with("/t/" + upper + ".mp3", [&, body](const httplib::Request&, httplib::Response& response) {
            if (!hold_halfway) {
                response.set_content(body, "audio/mpeg");
                return;
            }
            response.set_content_provider(body.size(), "audio/mpeg",
                                          [&, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                              if (offset == 0) {
                                                  sink.write(body.data(), body.size() / 2);
                                                  ++halfway;
                                              }
                                              wait_for([&] { return server.stopping(); }, 30s);
                                              return false;
                                          });
        });
    }
    server.answer("/course", make_course_page("course", server.address("/list.js")));
    server.answer("/list.js", make_track_script(script));

    const std::string log = (place.logs() / "jobs.log").string();
    const fs::path trace = place.logs() / "placing.trace";
    {
        std::vector<std::string> environment = {"LD_PRELOAD=" SLOW_PLACING_PATH, "PLACING_TRACE=" + trace.string()};
        if (row.pause)
            environment.push_back(std::string("PLACING_PAUSE=") + row.pause);
        auto job = start_course_job(server.address("/course"), place.path(), environment, log, options);
        const bool reached = wait_for([&] {
            return row.pause ? read_file_bytes(trace).find("paused ") != std::string::npos
                             : halfway == static_cast<int>(std::size(k_stop_tracks));
        });
        job->signal(SIGKILL);
        const auto status = job->wait_for_end(20s);
        ASSERT_TRUE(reached) << "the stop point was never reached\n" << read_file_bytes(log);
        ASSERT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << read_file_bytes(log);
    }

    // The kill must have landed inside the placing: the cut file holds part
    // of a body, or a renamed body waits under a name of its own; a body
    // written to be linked as a new file has left no track file (other
    // tracks' appends may have left their records).
    std::map<std::string, std::string> files_after_kill = folder_files(folder);
    for (std::size_t i = 0; i < std::size(k_stop_tracks); ++i) {
        const auto& track = k_stop_tracks[i];
        const auto found = files_after_kill.find(std::string(track.title) + ".mp3");
        if (track.earlier || found == files_after_kill.end() || found->second.empty())
            continue;
        SCOPED_TRACE(found->first + " after the kill");
        const auto body = after_tag(found->second, tagged);
        ASSERT_TRUE(body) << "a body without its tag";
        EXPECT_EQ(count_whole_bodies(*body, "", track_body(i, track.size)), 1u) << "not one whole body";
    }
    if (row.cut_track && row.where == stop_case::unnamed_files) {
        EXPECT_FALSE(files_after_kill.contains(std::string(row.cut_track) + ".mp3"))
            << "the track file was there before its body";
    } else if (row.cut_track) {
        std::size_t others = 0;
        for (const auto& [name, bytes] : files_after_kill)
            others += !is_track_file(name);
        EXPECT_GT(others, 0u) << "nothing of the program's own was left by the kill";
        for (const auto& track : k_stop_tracks) {
            if (track.earlier && std::string(track.title) == row.cut_track) {
                const std::size_t size = files_after_kill[std::string(track.title) + ".mp3"].size();
                EXPECT_GT(size, std::strlen(track.earlier)) << "the kill came before the append";
                EXPECT_LT(size, std::strlen(track.earlier) + track.size) << "the kill came after the append";
            }
        }
    }

    hold_halfway = false;
    auto second = start_course_job(server.address("/course"), place.path(), {}, log, options);
    const auto second_status = second->wait_for_end(60s);
    ASSERT_TRUE(second_status && WIFEXITED(*second_status) && WEXITSTATUS(*second_status) == 0)
        << read_file_bytes(log);

    const auto files = folder_files(folder);
    for (const auto& [name, bytes] : files)
        EXPECT_TRUE(is_track_file(name)) << "left over: " << name;
    for (std::size_t i = 0; i < std::size(k_stop_tracks); ++i) {
        const auto& track = k_stop_tracks[i];
        const std::string name = std::string(track.title) + ".mp3";
        SCOPED_TRACE(name);
        const auto found = files.find(name);
        ASSERT_NE(found, files.end());
        // An append carries no tag: the earlier content and whole bodies alone.
        const auto content = track.earlier ? std::optional<std::string_view>(found->second)
                                           : after_tag(found->second, tagged);
        ASSERT_TRUE(content) << "a new file without its tag";
        const auto bodies = count_whole_bodies(*content, track.earlier ? track.earlier : "",
                                               track_body(i, track.size));
        ASSERT_TRUE(bodies) << found->second.size() << " bytes are not whole bodies";
        EXPECT_GE(*bodies, 1u);
        EXPECT_LE(*bodies, 2u);
        if (!row.pause || (row.cut_track && name == std::string(row.cut_track) + ".mp3"))
            EXPECT_EQ(*bodies, 1u) << "a body the kill cut counts as never placed";
    }
}

TEST(job_stop, a_job_killed_anywhere_leaves_only_whole_bodies_after_the_next_download)
{
    const stop_case cases[] = {
        {"while bodies arrive", nullptr, nullptr},
        {"linking a large body as a new file", "link:big-new.mp3", "big-new", stop_case::unnamed_files},
        {"linking a small body as a new file", "link:small-new.mp3", "small-new", stop_case::unnamed_files},
        {"renaming a large body into an empty file", "rename:big-new.mp3", "big-new", stop_case::named_first},
        {"filling an empty file with a small body", "fill:", "small-new", stop_case::named_first},
        {"giving a filled file its name back", "rename:small-new.mp3", "small-new", stop_case::named_first},
        {"appending a large body", "append:big-old.mp3", "big-old"},
        {"appending a small body", "append:small-old.mp3", "small-old"},
    };
    for (const bool tagged : {false, true}) {
        for (const bool on_stick : {false, true}) {
            if (on_stick && !can_mount_fuse())
                continue;
            for (const auto& row : cases) {
                if (row.where == (on_stick ? stop_case::unnamed_files : stop_case::named_first))
                    continue;
                SCOPED_TRACE(std::string(row.name) + (on_stick ? ", on exFAT" : "") + (tagged ? ", tagged" : ""));
                check_stop_case(row, on_stick, tagged);
            }
        }
    }
}

TEST(job_stop, two_jobs_on_one_course_each_place_a_whole_body_in_every_file)
{
    constexpr std::size_t k_tracks = 20;

    // Five rounds here, two on the slower stick.
    for (int round = 1; round <= 7; ++round) {
        const bool on_stick = round > 5;
        if (on_stick && !can_mount_fuse())
            break;
        SCOPED_TRACE("round " + std::to_string(round) + (on_stick ? ", on exFAT" : ""));
        // On the stick every fourth body is spooled to a file of its own, which
        // is moved into place there; the rest are held in memory.
        const auto body_size = [on_stick](std::size_t track) -> std::size_t {
            return on_stick && track % 4 == 0 ? 3 << 20 : 200'000;
        };
        download_place place(on_stick);
        ASSERT_EQ(place.failure(), "");
        // The course folder exists, as after any earlier download: two jobs
        // that both find it missing race for its creation, and one fails.
        fs::create_directory(place.path() / "course");

        // Declared before the server, so they outlive its handlers.
        std::mutex mutex;
        std::map<std::string, int> asked;
        loopback_server server;
        std::vector<std::pair<std::string, std::string>> script;
        for (std::size_t i = 0; i < k_tracks; ++i) {
            script.push_back({"t" + std::to_string(i), server.address("/t/" + std::to_string(i) + ".m4a")});
            const std::string path = "/t/" + std::to_string(i) + ".mp3";
            // Each answer waits until both jobs have asked for the track, so
            // the two bodies reach the file at about the same time.
            server.answer_with(path, [&, path, i](const httplib::Request&, httplib::Response& response) {
                {
                    std::lock_guard lock(mutex);
                    ++asked[path];
                }
                wait_for(
                    [&] {
                        std::lock_guard lock(mutex);
                        return asked[path] >= 2 || server.stopping();
                    },
                    10s);
                response.set_content(track_body(i, body_size(i)), "audio/mpeg");
            });
        }
        server.answer("/course", make_course_page("course", server.address("/list.js")));
        server.answer("/list.js", make_track_script(script));

        const std::string log = (place.logs() / "jobs.log").string();
        auto first = start_course_job(server.address("/course"), place.path(), {}, log);
        auto second = start_course_job(server.address("/course"), place.path(), {}, log);
        for (auto* job : {first.get(), second.get()}) {
            const auto status = job->wait_for_end(60s);
            ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << read_file_bytes(log);
        }

        std::map<std::string, std::string> expected;
        for (std::size_t i = 0; i < k_tracks; ++i)
            expected["t" + std::to_string(i) + ".mp3"] = track_body(i, body_size(i)) + track_body(i, body_size(i));
        EXPECT_TRUE(same_files(folder_files(place.path() / "course"), expected));
    }
}

} // namespace
