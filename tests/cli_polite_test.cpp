// SPDX-License-Identifier: MIT
// The command line on a course behind a login and on a course taken slowly:
// --cookies (and the files it refuses, by name only), the login hint, the
// secret kept out of every text, --limit-rate and --parallel-max.

#include "child_process.h"
#include "cookie_course.h"
#include "course_fixture.h"
#include "loopback_server.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct program_run {
    int status;
    std::string err;
};

program_run run_program(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{VARNELTO_DL_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    child_process program(argv, {.input = ""});
    const auto ended = program.wait_for_end(120s);
    return {ended && WIFEXITED(*ended) ? WEXITSTATUS(*ended) : -1, program.err()};
}

const std::string k_cli_login_hint = "（可能需要登录：可用 --cookies 指定从浏览器导出的Cookie文件）";

TEST(varnelto_dl_polite, a_course_behind_a_login_with_and_without_its_cookies)
{
    const temporary_working_dir working_dir;
    loopback_server server;
    const std::string page = serve_cookie_course(server, "付费课程", 2);
    write_cookie_file("cookies.txt", {{}});
    write_cookie_file("script-only.txt", {{.path = "/js"}});
    std::ofstream("comments.txt") << "# Netscape HTTP Cookie File\n";
    std::ofstream("not-netscape.txt") << "Cookie: session=" << k_session_value << "\n";
    const std::string k_usage = "（用法见 varnelto-dl --help）\n";
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::string err;
    } cases[] = {
        {"without cookies", {page}, 2, "请检查链接是否正确\n音频列表里没有曲目" + k_cli_login_hint + "\n"},
        {"with the session", {"--cookies", "cookies.txt", page}, 0, "正在下载，共2个,请稍等\n下载完成\n"},
        {"with a cookie the tracks do not get",
         {"--cookies", "script-only.txt", page},
         1,
         "正在下载，共2个,请稍等\n下载完成，2个失败\n第1课.mp3 — HTTP 403" + k_cli_login_hint + "\n第2课.mp3 — HTTP 403"
             + k_cli_login_hint + "\n"},
        {"a missing file", {"--cookies", "missing.txt", page}, 64, "varnelto-dl: 无法读取Cookie文件：missing.txt" + k_usage},
        {"a folder", {"--cookies", ".", page}, 64, "varnelto-dl: 无法读取Cookie文件：." + k_usage},
        {"comments alone", {"--cookies", "comments.txt", page}, 64, "varnelto-dl: Cookie文件里没有Cookie：comments.txt" + k_usage},
        {"a file of another format",
         {"--cookies", "not-netscape.txt", page},
         64,
         "varnelto-dl: Cookie文件里没有Cookie：not-netscape.txt" + k_usage},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const program_run run = run_program(row.arguments);
        EXPECT_EQ(run.status, row.status);
        EXPECT_EQ(run.err, row.err);
        EXPECT_EQ(run.err.find(k_session_value), std::string::npos);
        if (row.status == 0)
            EXPECT_EQ(read_file_bytes("付费课程/第2课.mp3"), track_body(2, 1000));
        fs::remove_all("付费课程");
    }
}

TEST(varnelto_dl_polite, rates_and_counts_that_are_no_such_thing_are_usage_errors)
{
    const temporary_working_dir working_dir;
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"--limit-rate", "fast"}, {"--limit-rate", "5X"}, {"--limit-rate", "-1K"},
                                               {"--parallel-max", "0"}, {"--parallel-max", "11"}}) {
        SCOPED_TRACE(arguments[0] + " " + arguments[1]);
        std::vector<std::string> with_address = arguments;
        with_address.push_back("http://127.0.0.1:9/course/1");
        EXPECT_EQ(run_program(with_address).status, 64);
    }
}

// 10 × 400 KiB at 400 KiB a second is about ten seconds however the tracks
// share the rate; a low limit shared by ten never counts as a stall.
TEST(varnelto_dl_polite, a_rate_limit_holds_the_whole_course)
{
    const temporary_working_dir working_dir;
    loopback_server server;
    std::vector<std::pair<std::string, std::string>> tracks;
    for (int i = 1; i <= 10; ++i) {
        tracks.emplace_back("第" + std::to_string(i) + "课", "/a/t" + std::to_string(i) + ".m4a");
        server.answer("/a/T" + std::to_string(i) + ".mp3", track_body(i, 400 * 1024), 200, "audio/mpeg");
    }
    const std::string page = serve_course(server, "慢课", tracks);
    const auto started = std::chrono::steady_clock::now();
    const program_run run = run_program({"--limit-rate", "400K", page});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "正在下载，共10个,请稍等\n下载完成\n");
    EXPECT_GE(took, 8s);
    // Each track asked for once: none was tried again.
    EXPECT_EQ(server.requests().size(), 12u);
    EXPECT_EQ(read_file_bytes("慢课/第10课.mp3"), track_body(10, 400 * 1024));
}

TEST(varnelto_dl_polite, parallel_max_bounds_the_tracks_in_flight)
{
    const temporary_working_dir working_dir;
    loopback_server server;
    std::vector<std::pair<std::string, std::string>> tracks;
    for (int i = 1; i <= 6; ++i) {
        tracks.emplace_back("第" + std::to_string(i) + "课", "/a/t" + std::to_string(i) + ".m4a");
        // Held a while, so tracks that could overlap do.
        server.answer_with("/a/T" + std::to_string(i) + ".mp3", [i](const httplib::Request&, httplib::Response& response) {
            std::this_thread::sleep_for(100ms);
            response.set_content(track_body(i, 1000), "audio/mpeg");
        });
    }
    const std::string page = serve_course(server, "两个一组", tracks);
    const program_run run = run_program({"--parallel-max", "2", page});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(server.peak_in_flight(), 2);
}

} // namespace
