// SPDX-License-Identifier: MIT
// Courses fetched through a proxy on 127.0.0.1, and proxies that fail: the
// reason names the proxy, not the server.

#include "course_fixture.h"
#include "course_outcome.h"
#include "loopback_proxy.h"
#include "loopback_server.h"
#include "quick_retries.h"
#include "refusing_port.h"
#include "scoped_environment.h"

#include "engine/run/course_download.h"
#include "engine/course_failure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(proxy, course_is_fetched_through_the_proxy_named)
{
    // Stays in force for all rows, so a proxy configured on the machine running the test cannot
    // stand in for the row's own.
    const scoped_environment clean = without_proxy_variables();
    temporary_working_dir working_dir;
    loopback_server server;
    loopback_proxy proxy;
    // The course lists .m4a addresses, but the server is given answers for the .mp3 ones, which
    // are what the download is expected to ask for.
    const std::string course_address = serve_course(server, "课程", {{"一", "/t/A.m4a"}, {"二", "/t/B.m4a"}});
    server.answer("/t/A.mp3", "one");
    server.answer("/t/B.mp3", "two");

    struct row {
        const char* name;
        std::vector<std::pair<std::string, std::optional<std::string>>> environment;
        std::optional<std::string> proxy;
    };
    const std::vector<row> rows = {
        {"http_proxy", {{"http_proxy", proxy.address()}}, std::nullopt},
        {"ALL_PROXY", {{"ALL_PROXY", proxy.address()}}, std::nullopt},
        {"the proxy option over a proxy that is down", {{"http_proxy", refusing_port().address()}}, proxy.address()},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const scoped_environment set(r.environment);
        // One proxy serves all rows and its list of targets keeps growing: the second row starts
        // with the first row's four entries. The count taken here lets the row drop them and
        // compare only its own.
        const std::size_t asked_before = proxy.requested_targets().size();
        course_settings settings = quick_retries();
        settings.http.proxy = r.proxy;
        auto the_course = read_course_download(course_address, settings);
        the_course->run();
        EXPECT_TRUE(the_course->failures().empty());

        std::vector<std::string> asked = proxy.requested_targets();
        asked.erase(asked.begin(), asked.begin() + static_cast<std::ptrdiff_t>(asked_before));
        // The order in which the tracks are asked for is not part of the test, so the list is
        // sorted; the expected addresses below are written in sorted order.
        std::sort(asked.begin(), asked.end());
        EXPECT_EQ(asked, (std::vector<std::string>{server.address("/course/1"), server.address("/js/list.js"),
                                                   server.address("/t/A.mp3"), server.address("/t/B.mp3")}));
    }
    // The rows share one working directory, and each run appends to the files of the run before.
    // Three rows turn "one" into "oneoneone", so adding or removing a row changes both expected
    // strings.
    EXPECT_EQ(read_file_bytes(working_dir.path() / "课程" / "一.mp3"), "oneoneone");
    EXPECT_EQ(read_file_bytes(working_dir.path() / "课程" / "二.mp3"), "twotwotwo");
}

TEST(proxy, says_when_the_proxy_failed)
{
    const scoped_environment clean = without_proxy_variables();
    // Lives for the whole test, which keeps its port taken and refusing while the rows run.
    refusing_port down;
    loopback_proxy asking(loopback_proxy::behaviour::ask_for_credentials);
    struct row {
        const char* name;
        std::vector<std::pair<std::string, std::optional<std::string>>> environment;
        std::optional<std::string> proxy;
        std::optional<std::string> no_proxy;
        std::string reason;  // "" when the course downloads
        // An https address, asked of the proxy with CONNECT; no server
        // answers it, which only matters once the proxy has let it through.
        bool through_tunnel = false;
    };
    // A refused connection is retried, and its reason ends with the count of five tries; the
    // reason for a 407 carries no count. The last three rows have the dead proxy in http_proxy but
    // must bypass it, so they expect no reason.
    const std::vector<row> rows = {
        {"http_proxy names a closed port", {{"http_proxy", down.address()}}, {}, {}, "无法连接代理服务器（已尝试5次）"},
        {"ALL_PROXY names a closed port", {{"ALL_PROXY", down.address()}}, {}, {}, "无法连接代理服务器（已尝试5次）"},
        {"the proxy option names a closed port", {}, down.address(), {}, "无法连接代理服务器（已尝试5次）"},
        {"the proxy asks for credentials", {}, asking.address(), {}, "代理服务器拒绝：HTTP 407"},
        {"the proxy asks for credentials for a tunnel", {}, asking.address(), {}, "代理服务器拒绝：HTTP 407", true},
        {"https_proxy names a closed port", {{"https_proxy", down.address()}}, {}, {},
         "无法连接代理服务器（已尝试5次）", true},
        {"NO_PROXY names the server", {{"http_proxy", down.address()}, {"NO_PROXY", "127.0.0.1"}}, {}, {}, ""},
        {"the noproxy option names the server", {{"http_proxy", down.address()}}, {}, "127.0.0.0/8", ""},
        {"the proxy option says none", {{"http_proxy", down.address()}}, "", {}, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const scoped_environment set(r.environment);
        // A new directory and server for each row, so no row appends to files that an earlier one
        // saved.
        temporary_working_dir working_dir;
        loopback_server server;
        const std::string course_address = serve_course(server, "课程", {{"一", "/t/A.m4a"}});
        server.answer("/t/A.mp3", "one");
        // Rows with a closed port go through all five tries, so short waits matter here.
        course_settings settings = quick_retries();
        settings.http.proxy = r.proxy;
        settings.http.no_proxy = r.no_proxy;
        // Stays empty when nothing is thrown, which is what rows expecting a download compare
        // against.
        std::string reason;
        try {
            // Reading the course and running it share one try block, so a failure in either step
            // ends up in the reason.
            auto the_course = read_course_download(r.through_tunnel ? "https://127.0.0.1:1/course/1" : course_address, settings);
            the_course->run();
        } catch (const std::exception& failure) {
            reason = describe_course_failure(failure);
        }
        EXPECT_EQ(reason, r.reason);
    }
}

} // namespace
