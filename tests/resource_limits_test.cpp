// SPDX-License-Identifier: MIT
// A download job in a process of its own that runs short of file descriptors
// or of threads, or whose disk is slower than its network: whatever it cannot
// get, every track ends saved whole or listed with its reason, and the exit
// status says which.

#include "course_fixture.h"
#include "course_job.h"
#include "loopback_server.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t k_track_count = 20;
constexpr std::size_t k_body_size = 300 << 10;
// The first two tracks are larger than the rest, for a limit on file sizes
// between the two.
constexpr std::size_t k_large_body_size = 1 << 20;
constexpr std::size_t k_large_track_count = 2;

std::size_t body_size(std::size_t track)
{
    return track < k_large_track_count ? k_large_body_size : k_body_size;
}

// The "<file> — <reason>" lines a quiet run prints, as file -> reason.
std::map<std::string, std::string> listed_failures(const std::string& log)
{
    std::map<std::string, std::string> listed;
    const std::string separator = " — ";
    std::size_t start = 0;
    while (start < log.size()) {
        const std::size_t end = log.find('\n', start);
        const std::string line = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (const std::size_t at = line.find(separator); at != std::string::npos)
            listed[line.substr(0, at)] = line.substr(at + separator.size());
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return listed;
}

struct limit_case {
    const char* name;
    // Put before the program on its command line.
    std::vector<std::string> launcher;
    std::vector<std::string> environment;
    // The start every failure reason must have; empty when every track must be saved.
    std::string failure_reason;
    // Whether the course was downloaded once before, without the limit, so
    // every body goes behind an earlier one.
    bool downloaded_before = false;
    // Whether the tracks under the limit must all be saved.
    bool small_tracks_saved = false;
};

TEST(resource_limits, every_track_is_saved_or_listed_with_its_reason)
{
    const std::vector<limit_case> cases = {
        {"sixteen file descriptors", {"/usr/bin/prlimit", "--nofile=16:16"}, {}, "打开的文件过多"},
        // Appending takes a recovery record and the folder's descriptor too.
        {"twenty file descriptors, appending", {"/usr/bin/prlimit", "--nofile=20:20"}, {}, "打开的文件过多（已尝试",
         true},
        // The process is not killed by SIGXFSZ: a file the limit cannot hold
        // fails its own track.
        {"files up to 512 KiB", {"/usr/bin/prlimit", "--fsize=524288"}, {}, "文件过大", false, true},
        {"files up to 1.5 MiB, appending", {"/usr/bin/prlimit", "--fsize=1572864"}, {}, "文件过大", true, true},
        {"no thread can start", {}, {"LD_PRELOAD=" THREAD_LIMIT_PATH, "THREAD_LIMIT=1"}, ""},
        {"three threads can start", {}, {"LD_PRELOAD=" THREAD_LIMIT_PATH, "THREAD_LIMIT=4"}, ""},
        // Bodies come in faster than the disk takes them: more of them wait
        // to be written out than there are transfers, and no track may be
        // left in the queue for it.
        {"placing slower than receiving", {}, {"LD_PRELOAD=" SLOW_PLACING_PATH, "PLACING_SLOW_MS=40"}, ""},
        {"no helper thread, placing slow", {},
         {"LD_PRELOAD=" THREAD_LIMIT_PATH ":" SLOW_PLACING_PATH, "THREAD_LIMIT=1", "PLACING_SLOW_MS=10"}, ""},
    };
    loopback_server server;
    std::vector<std::pair<std::string, std::string>> tracks;
    for (std::size_t i = 0; i < k_track_count; ++i) {
        const std::string n = std::to_string(i);
        tracks.emplace_back("t" + n, "/t/" + n + ".m4a");
        server.answer("/t/" + n + ".mp3", track_body(i, body_size(i)), 200, "audio/mpeg");
    }
    const std::string page = serve_course(server, "course", tracks);

    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        temporary_working_dir working_dir;
        const std::string log_path = (working_dir.path() / "log").string();
        const std::string work = (working_dir.path() / "work").string();
        if (row.downloaded_before) {
            child_process before({VARNELTO_DL_PATH, "-q", "-d", work, page}, {.log_path = log_path});
            const auto ended = before.wait_for_end(120s);
            ASSERT_TRUE(ended && WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << read_file_bytes(log_path);
        }
        std::vector<std::string> arguments = row.launcher;
        for (const std::string& argument : {std::string(VARNELTO_DL_PATH), std::string("-q"), std::string("-d"),
                                            (working_dir.path() / "work").string(), page})
            arguments.push_back(argument);
        child_process program(arguments, {.environment_changes = row.environment, .log_path = log_path});
        const auto status = program.wait_for_end(120s);
        ASSERT_TRUE(status && WIFEXITED(*status)) << read_file_bytes(log_path);

        const std::string log = read_file_bytes(log_path);
        const auto listed = listed_failures(log);
        const fs::path folder = working_dir.path() / "work" / "course";
        std::size_t saved = 0;
        for (std::size_t i = 0; i < k_track_count; ++i) {
            const std::string name = "t" + std::to_string(i) + ".mp3";
            SCOPED_TRACE(name);
            const auto reason = listed.find(name);
            const std::string body = track_body(i, body_size(i));
            const std::string bodies = row.downloaded_before ? body + body : body;
            if (reason == listed.end()) {
                EXPECT_TRUE(read_file_bytes(folder / name) == bodies) << "neither saved nor listed";
                ++saved;
                continue;
            }
            EXPECT_TRUE(reason->second.starts_with(row.failure_reason) && !row.failure_reason.empty())
                << reason->second;
            EXPECT_TRUE(read_file_bytes(folder / name) == (row.downloaded_before ? body : ""))
                << "a failed track leaves its file as it was";
            EXPECT_FALSE(row.small_tracks_saved && i >= k_large_track_count) << "a track under the limit failed";
        }
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_TRUE(entry.path().extension() == ".mp3") << entry.path().filename() << " left behind";
        EXPECT_EQ(listed.size() + saved, k_track_count) << log;
        EXPECT_EQ(WEXITSTATUS(*status), saved == k_track_count ? 0 : 1) << log;
    }
}

} // namespace
