// SPDX-License-Identifier: MIT
// Starts the real program on the offscreen platform, has it download a course
// and ends it part-way (its window closed, SIGTERM, SIGINT): the process ends
// at once, or, with bodies being appended to their files, once those are
// whole, within a bound. The program is driven from outside by the close driver library
// (close_driver.cpp), loaded with LD_PRELOAD and ordered through its stdin.

#include "child_process.h"
#include "course_fixture.h"
#include "course_job.h"
#include "loopback_server.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// The real program on the offscreen platform, driven through the close driver
// (and any further libraries in `preload`), its output appended to `log_path`.
std::unique_ptr<child_process> start_program(const std::string& log_path, const std::string& preload = "",
                                             std::vector<std::string> environment = {})
{
    // Alone on a session of its own, whatever else runs on this machine: no
    // session bus, and a runtime folder (where it keeps its lock) beside the log.
    environment.push_back(private_session(std::filesystem::path(log_path).parent_path()));
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/varnelto-test-bus");
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    environment.push_back(std::string("LD_PRELOAD=") + CLOSE_DRIVER_PATH + (preload.empty() ? "" : ":" + preload));
    return std::make_unique<child_process>(std::vector<std::string>{COURSE_DOWNLOADER_PATH},
                                           child_options{.environment_changes = environment, .log_path = log_path});
}

TEST(close_while_downloading, program_ends_at_once_when_window_closes)
{
    temporary_working_dir working_dir;
    const auto give_up = steady::now() + 60s;
    std::atomic<int> tracks_started{0};
    loopback_server server;

    std::vector<std::pair<std::string, std::string>> tracks;
    for (int i = 1; i <= 12; ++i) {
        const std::string n = std::to_string(i);
        tracks.emplace_back("'track " + n + "'", server.address("/audio/t" + n + ".m4a"));
        // A few bytes of body, then an open connection that sends nothing more.
        server.answer_with("/audio/T" + n + ".mp3", [&](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("audio/mpeg", [&](std::size_t offset, httplib::DataSink& sink) {
                if (offset == 0) {
                    ++tracks_started;
                    return sink.write("ID3", 3);
                }
                if (server.stopping() || steady::now() > give_up)
                    return false;
                std::this_thread::sleep_for(10ms);
                return true;
            });
        });
    }
    server.answer("/course", make_course_page("endless", server.address("/list.js")));
    server.answer("/list.js", make_track_script(tracks));

    const std::string log_path = (working_dir.path() / "program.log").string();
    const auto program_log = [&] { return "program output:\n" + read_file_bytes(log_path); };
    auto started = start_program(log_path);
    child_process& program = *started;
    ASSERT_TRUE(program.send(server.address("/course") + "\n"));

    ASSERT_TRUE(wait_for([&] { return tracks_started.load() >= 10; }, 30s))
        << tracks_started.load() << " tracks started\n" << program_log();
    ASSERT_FALSE(program.wait_for_end(0ms)) << program_log();

    ASSERT_TRUE(program.send("close\n"));
    const std::optional<int> status = program.wait_for_end(5s);
    ASSERT_TRUE(status) << "still running 5 s after its window was closed\n" << program_log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "wait status " << *status << "\n" << program_log();
    EXPECT_EQ(tracks_started.load(), 10);
}

struct stop_while_appending_case {
    const char* name;
    // SIGTERM or SIGINT; 0 closes the window.
    int signal_number;
    // Appends too slow for the bound are cut and, after the next download of
    // the course, no trace of them is left.
    bool appends_finish;
};

TEST(close_while_downloading, bodies_being_appended_are_whole_when_the_program_ends)
{
    const stop_while_appending_case cases[] = {
        {"window closed", 0, true},
        {"SIGTERM", SIGTERM, true},
        {"SIGINT", SIGINT, true},
        {"SIGTERM, appends too slow to wait for", SIGTERM, false},
    };
    constexpr std::size_t k_tracks = 6;
    constexpr std::size_t k_body_size = 3 << 20;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        temporary_working_dir working_dir;
        const std::filesystem::path folder = working_dir.path() / "appending";
        std::filesystem::create_directory(folder);
        loopback_server server;
        std::vector<std::pair<std::string, std::string>> tracks;
        for (std::size_t i = 0; i < k_tracks; ++i) {
            const std::string n = std::to_string(i);
            tracks.emplace_back("t" + n, server.address("/t/" + n + ".m4a"));
            server.answer("/t/" + n + ".mp3", track_body(i, k_body_size), 200, "audio/mpeg");
            std::ofstream(folder / ("t" + n + ".mp3")) << "earlier";
        }
        server.answer("/course", make_course_page("appending", server.address("/list.js")));
        server.answer("/list.js", make_track_script(tracks));

        const std::string log_path = (working_dir.path() / "program.log").string();
        const auto trace = working_dir.path() / "placing.trace";
        std::vector<std::string> environment = {"PLACING_TRACE=" + trace.string()};
        // Each append takes about a second, well inside the two the program
        // waits; or it never ends.
        environment.push_back(row.appends_finish ? "PLACING_SLOW_MS=1000" : "PLACING_PAUSE=append:");
        auto program = start_program(log_path, SLOW_PLACING_PATH, environment);
        ASSERT_TRUE(program->send(server.address("/course") + "\n"));
        ASSERT_TRUE(wait_for([&] { return read_file_bytes(trace).find("begin append") != std::string::npos; }, 30s))
            << read_file_bytes(log_path);

        const auto stop_time = steady::now();
        if (row.signal_number)
            program->signal(row.signal_number);
        else
            ASSERT_TRUE(program->send("close\n"));
        const std::optional<int> status = program->wait_for_end(3s);
        ASSERT_TRUE(status) << "still running 3 s after the stop\n" << read_file_bytes(log_path);
        EXPECT_LE(steady::now() - stop_time, 3s);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == (row.signal_number ? 128 + row.signal_number : 0))
            << "wait status " << *status << "\n" << read_file_bytes(log_path);

        if (!row.appends_finish) {
            auto next = start_course_job(server.address("/course"), working_dir.path(), {}, log_path);
            const auto next_status = next->wait_for_end(60s);
            ASSERT_TRUE(next_status && WIFEXITED(*next_status) && WEXITSTATUS(*next_status) == 0)
                << read_file_bytes(log_path);
        }
        const std::string traced = read_file_bytes(trace);
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            SCOPED_TRACE(name);
            ASSERT_TRUE(name.size() > 4 && name.ends_with(".mp3")) << "left over";
            const std::size_t track = std::stoul(name.substr(1));
            const auto bodies = count_whole_bodies(read_file_bytes(entry.path()), "earlier",
                                                   track_body(track, k_body_size));
            ASSERT_TRUE(bodies) << "not whole bodies";
            if (row.appends_finish) {
                const bool begun = traced.find("begin append " + name) != std::string::npos;
                EXPECT_EQ(*bodies, begun ? 1u : 0u) << "an append under way is finished, none starts after the stop";
            } else {
                EXPECT_EQ(*bodies, 1u);
            }
        }
    }
}

} // namespace
