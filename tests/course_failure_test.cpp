// SPDX-License-Identifier: MIT
#include "course_fixture.h"
#include "course_outcome.h"
#include "loopback_server.h"
#include "quick_retries.h"
#include "refusing_port.h"

#include "engine/course_failure.h"
#include "engine/run/course_download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Reads and downloads one course; the reason line it fails with, or "" when
// it downloads.
std::string course_failure_of(const std::string& address)
{
    try {
        // Both steps stay inside the try, so a failure to read the course and a failure to
        // download it are turned into a reason in the same way.
        auto the_course = read_course_download(address, quick_retries());
        the_course->run();
        return "";
    } catch (const std::exception& failure) {
        return describe_course_failure(failure);
    }
}

// Each course fails for one reason, and says which in one short line.
TEST(course_failure, says_why_a_course_failed)
{
    struct course_case {
        const char* name;
        // The address depends on the port of a server created anew for each row, so it can only be
        // built once that server exists.
        std::function<std::string(loopback_server&)> serve;  // returns the address to enter
        std::string reason;
    };
    // This keeps the script where make_course_page() puts it, second in the inner div, so the page
    // built from it lacks nothing but the title.
    const std::string block = "<div class=\"biaoqian1\"><div><script></script><script src=\"/list.js\"></script>"
                              "</div></div>";
    // The page it serves is always complete, which leaves the script's text or status as the only
    // cause of failure.
    const auto course_with_script = [](loopback_server& server, const std::string& script, int status = 200) {
        server.answer("/course", make_course_page("课程", server.address("/list.js")));
        server.answer("/list.js", script, status);
        return server.address("/course");
    };
    // Declared before the table and outside the loop because a row's lambda holds a reference to
    // it and reads its port later.
    refusing_port refusing;
    // The attempt count in a reason shows what is retried: a refused connection and HTTP 500 are
    // tried five times, while HTTP 404 is reported without a count.
    const std::vector<course_case> cases = {
        {"page not found", [](loopback_server& server) { return server.address("/missing"); }, "HTTP 404"},
        {"server refuses the connection",
         [&](loopback_server&) { return "http://127.0.0.1:" + std::to_string(refusing.port()) + "/course"; },
         "无法连接服务器（已尝试5次）"},
        {"empty address", [](loopback_server&) { return std::string(); }, "地址无效"},
        {"address without scheme and host", [](loopback_server&) { return std::string("/course"); }, "地址无效"},
        {"page not UTF-8",
         [](loopback_server& server) {
             server.answer("/course", "<title>\xd6\xd0\xce\xc4</title>");
             return server.address("/course");
         },
         "页面不是UTF-8编码"},
        {"page without the track list",
         [](loopback_server& server) {
             server.answer("/course", "<html><head><title>课程</title></head><body></body></html>");
             return server.address("/course");
         },
         "页面里找不到音频列表"},
        {"page without a title",
         [&](loopback_server& server) {
             server.answer("/course", "<html><head></head><body>" + block + "</body></html>");
             return server.address("/course");
         },
         "页面里找不到标题"},
        {"page larger than the cap",
         [](loopback_server& server) {
             std::string page = make_course_page("课程", server.address("/list.js"));
             // 8 << 20 is 8388608, so the page ends up 8388609 bytes long. The padding is spaces
             // after a complete page, so size is all that is wrong with it.
             page.resize((8u << 20) + 1, ' ');
             server.answer("/course", page);
             return server.address("/course");
         },
         "文件过大"},
        {"track list not found",
         [&](loopback_server& server) { return course_with_script(server, "", 500); },
         "HTTP 500（已尝试5次）"},
        {"track list not UTF-8",
         [&](loopback_server& server) { return course_with_script(server, "title : \xd6\xd0,"); }, "音频列表无法识别"},
        {"title without an address",
         [&](loopback_server& server) {
             // The first entry is complete, yet the course as a whole is expected to fail; the
             // good track is not downloaded on its own.
             return course_with_script(server, make_track_script({{"一", "/a.m4a"}}) + "title : 二,\n");
         },
         "音频列表里没有可用的曲目"},
        {"a login page where the track list should be",
         [&](loopback_server& server) { return course_with_script(server, "<html><form>请登录</form></html>"); },
         "音频列表里没有曲目"},
        {"a file has the course's name",
         [&](loopback_server& server) {
             // The relative path lands in the row's temporary directory, where the job would
             // create a folder named after the title.
             std::ofstream("课程") << "not a folder";
             return course_with_script(server, make_track_script({{"一", "/a.m4a"}}));
         },
         "无法创建文件夹：已有同名文件"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // This must exist before serve() runs, since a row may write files into the current
        // directory. It also gives each row an empty place to download to.
        temporary_working_dir working_dir;
        loopback_server server;
        EXPECT_EQ(course_failure_of(row.serve(server)), row.reason);
    }
}

TEST(course_failure, anything_else_is_a_failed_download)
{
    // The exception's own text, "no thread", must not reach the reason; errors of these general
    // types get one fixed line.
    EXPECT_EQ(describe_course_failure(std::runtime_error("no thread")), "下载失败");
    EXPECT_EQ(describe_course_failure(std::bad_alloc()), "下载失败");
}

} // namespace
