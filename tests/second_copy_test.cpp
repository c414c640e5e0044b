// SPDX-License-Identifier: MIT
#include "child_process.h"
#include "course_fixture.h"
#include "loopback_server.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The real program on the offscreen platform, in `session` (environment
// lines), its output appended to `log_path`; with the close driver it types
// the first line it is sent and closes its window on the next byte.
std::unique_ptr<child_process> start_program(const std::vector<std::string>& session, const std::string& log_path,
                                             bool driven)
{
    std::vector<std::string> environment = session;
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    if (driven)
        environment.push_back(std::string("LD_PRELOAD=") + CLOSE_DRIVER_PATH);
    return std::make_unique<child_process>(std::vector<std::string>{COURSE_DOWNLOADER_PATH},
                                           child_options{.environment_changes = environment, .log_path = log_path});
}

// A second copy started while the first downloads hands over and ends: on a
// session bus the first comes to the front (it answers the second's call);
// with none, a lock file keeps the second out. The first goes on alone.
TEST(second_copy, ends_at_once_and_leaves_the_first_alone)
{
    struct session_case {
        const char* name;
        bool on_session_bus;
        const char* said;
    };
    const bool have_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
    for (const auto& row : {session_case{"on a session bus", true, "Varnelto音频下载器已在运行，已切换到它的窗口"},
                            session_case{"without a session bus", false, "Varnelto音频下载器已在运行\n"}}) {
        SCOPED_TRACE(row.name);
        if (row.on_session_bus && !have_bus) {
            std::cout << "[ SKIPPED  ] " << row.name << ": run under dbus-run-session\n";
            continue;
        }
        temporary_working_dir working_dir;
        std::vector<std::string> session = {private_session(working_dir.path())};
        if (!row.on_session_bus)
            session.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/varnelto-test-bus");

        loopback_server server;
        std::atomic<bool> open{false};
        server.answer_with("/T.mp3", [&](const httplib::Request&, httplib::Response& response) {
            wait_for([&] { return open.load() || server.stopping(); }, 30s);
            response.set_content("body", "audio/mpeg");
        });
        const std::string page = serve_course(server, "课程", {{"一", "/t.m4a"}});

        const std::string first_log = (working_dir.path() / "first.log").string();
        auto first = start_program(session, first_log, true);
        ASSERT_TRUE(first->send(page + "\n"));
        ASSERT_TRUE(wait_for([&] { return server.was_requested("/T.mp3"); }, 30s)) << read_file_bytes(first_log);

        const std::string second_log = (working_dir.path() / "second.log").string();
        auto second = start_program(session, second_log, false);
        const auto second_status = second->wait_for_end(10s);
        ASSERT_TRUE(second_status) << "the second copy did not end";
        EXPECT_TRUE(WIFEXITED(*second_status) && WEXITSTATUS(*second_status) == 0);
        EXPECT_NE(read_file_bytes(second_log).find(row.said), std::string::npos) << read_file_bytes(second_log);
        EXPECT_FALSE(first->wait_for_end(200ms)) << "the first copy ended";

        open = true;
        ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(working_dir.path() / "课程" / "一.mp3"); }, 20s));
        first->send("x");
        ASSERT_TRUE(first->wait_for_end(20s));
        EXPECT_EQ(read_file_bytes(working_dir.path() / "课程" / "一.mp3"), "body");
    }
}

} // namespace
