// SPDX-License-Identifier: MIT
// A course behind a login, downloaded with the cookies of a cookies file:
// they go where a browser would send them (host, path, secure flag, expiry),
// stay within their job, and a file the job cannot use fails it by name.

#include "cookie_course.h"
#include "course_fixture.h"
#include "loopback_server.h"
#include "tls_fixture.h"

#include "engine/jobs/download_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The redirect test needs three: the first track moves to another host, the second moves within
// the course's host and the third is served in place.
constexpr std::size_t k_track_count = 3;

download_options with_cookies(const fs::path& cookie_file)
{
    download_options options;
    options.fetching.cookie_file = cookie_file.string();
    return options;
}

std::vector<std::string> every(std::size_t count, const std::string& cookie)
{
    // Compared with what cookies_sent_to() returns, this checks the number of requests as well as
    // their cookies. An empty string stands for a request without a Cookie line.
    return std::vector<std::string>(count, cookie);
}

TEST(cookie_course, cookies_go_where_their_host_path_flag_and_expiry_match)
{
    // The jobs here are given no output folder, so they save below the current directory, which
    // this object switches to a fresh one.
    const temporary_working_dir working_dir;
    const std::string session = std::string("session=") + k_session_value;
    struct cookie_case {
        const char* name;
        std::vector<cookie_line> lines;
        // The Cookie line the page, the script and the first track got.
        std::string page_cookie, script_cookie, track_cookie;
        // The ending and the failed tracks are separate results: a job can end as done although
        // none of its tracks was saved, as the row for the script's path shows.
        job_ending ending;
        std::size_t failed;
    };
    // An empty pair of braces is one cookie_line with its defaults, the plain session cookie. The
    // http_only row is written with a leading "#HttpOnly_", which must not be taken for a comment.
    // An expiry of 86400 is one day into 1970, long past, whereas 0 would mean a session cookie.
    const std::vector<cookie_case> cases = {
        {"the session for every path", {{}}, session, session, session, job_ending::done, 0},
        {"a cookie scripts may not read", {{.http_only = true}}, session, session, session, job_ending::done, 0},
        {"a cookie for the script's path alone", {{.path = "/js"}}, "", session, "", job_ending::done, k_track_count},
        {"a secure cookie over plain http", {{.secure = true}}, "", "", "", job_ending::failed, 0},
        {"an expired cookie", {{.expiry = 86400}}, "", "", "", job_ending::failed, 0},
        {"a cookie of another host", {{.domain = "other.example"}}, "", "", "", job_ending::failed, 0},
        {"the session beside another host's",
         {{.domain = "other.example", .name = "theirs"}, {}},
         session, session, session, job_ending::done, 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A new server for each row starts with no recorded requests, so the counts below belong
        // to this row alone.
        loopback_server server;
        const std::string page = serve_cookie_course(server, "登录课程", k_track_count);
        write_cookie_file(working_dir.path() / "cookies.txt", row.lines);
        download_job job(page, with_cookies(working_dir.path() / "cookies.txt"));
        const job_outcome outcome = job.run();
        EXPECT_EQ(outcome.ending, row.ending);
        EXPECT_EQ(outcome.failures.size(), row.failed);
        EXPECT_EQ(cookies_sent_to(server, "/course/1"), every(1, row.page_cookie));
        EXPECT_EQ(cookies_sent_to(server, "/js/list.js"), every(1, row.script_cookie));
        // The script lists /a/t1.m4a, but the track is served and requested as /a/T1.mp3. One
        // entry is expected even where the track answers 403, so that refusal must not be retried.
        // A failed job never got a track list, so there is nothing to check for it.
        if (row.ending == job_ending::done)
            EXPECT_EQ(cookies_sent_to(server, "/a/T1.mp3"), every(1, row.track_cookie));
        // Without the cookie the server sends a login page with status 200 in place of the script.
        // The job therefore fails for finding no tracks, not with an HTTP error.
        if (row.ending == job_ending::failed)
            EXPECT_EQ(outcome.reason, "音频列表里没有曲目");
        if (row.failed == 0 && row.ending == job_ending::done)
            EXPECT_EQ(read_file_bytes(working_dir.path() / "登录课程" / "第2课.mp3"), track_body(2, 1000));
        // The rows share one working directory and one title, so files left here could satisfy the
        // next row's check of the second track.
        fs::remove_all(working_dir.path() / "登录课程");
    }
}

TEST(cookie_course, a_secure_cookie_goes_over_https)
{
    const temporary_working_dir working_dir;
    write_self_signed_certificate({}, working_dir.path() / "cert.pem", working_dir.path() / "key.pem");
    loopback_server server(working_dir.path() / "cert.pem", working_dir.path() / "key.pem");
    const std::string page = serve_cookie_course(server, "安全课程", k_track_count);
    // The same secure line went unsent over plain http in the test above; here the scheme is the
    // only thing that lets it through.
    write_cookie_file(working_dir.path() / "cookies.txt", {{.secure = true}});
    download_options options = with_cookies(working_dir.path() / "cookies.txt");
    // No system authority vouches for a self-signed certificate, so the job is given the
    // certificate itself as an extra one; otherwise the connection would fail before any cookie
    // mattered.
    options.fetching.http.extra_ca_file = (working_dir.path() / "cert.pem").string();
    download_job job(page, options);
    const job_outcome outcome = job.run();
    EXPECT_EQ(outcome.ending, job_ending::done);
    EXPECT_TRUE(outcome.failures.empty());
    EXPECT_EQ(outcome.saved(), k_track_count);
}

void send_on(loopback_server& server, const std::string& path, const std::string& location)
{
    // The location is captured by value because the handler runs when a request arrives, after
    // send_on() has returned.
    server.answer_with(path, [location](const httplib::Request&, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", location);
    });
}

// Every request names the course site in its Host line, and libcurl matches
// cookies against that line: a page or track sent on to another host must
// still not take the course's cookies there, while a hop within the course's
// host keeps them.
TEST(cookie_course, cookies_stay_on_the_course_host_across_redirects)
{
    const temporary_working_dir working_dir;
    write_cookie_file(working_dir.path() / "cookies.txt", {{}});
    loopback_server server;
    loopback_server elsewhere;
    const std::string other_host = "tracks.example:" + std::to_string(elsewhere.port());
    serve_cookie_course(server, "转走的课程", k_track_count);
    send_on(server, "/old/1", "http://" + other_host + "/course/1");
    // The page is served by the other host, but its script address points back to the course's
    // server. The cookies must be absent on the first hop and present again for the script.
    elsewhere.answer("/course/1", make_course_page("转走的课程", server.address("/js/list.js")), 200,
                     "text/html; charset=utf-8");
    // This and the redirect for the second track take the place of answers that
    // serve_cookie_course() set at the same paths, so they have to come after that call.
    send_on(server, "/a/T1.mp3", "http://" + other_host + "/a/T1.mp3");
    // The other host serves the track without asking for a cookie, so a leaked one would not show
    // in the download; only the recorded headers below reveal it.
    elsewhere.answer("/a/T1.mp3", track_body(1, 1000), 200, "audio/mpeg");
    // A relative location resolves against the path that was asked for: "moved/T2.mp3" from
    // /a/T2.mp3 leads to /a/moved/T2.mp3, which again demands the session cookie.
    send_on(server, "/a/T2.mp3", "moved/T2.mp3");
    server.answer_with("/a/moved/T2.mp3", [](const httplib::Request& request, httplib::Response& response) {
        if (carries_session(request))
            response.set_content(track_body(2, 1000), "audio/mpeg");
        else
            response.status = 403;
    });
    download_options options = with_cookies(working_dir.path() / "cookies.txt");
    // The name tracks.example does not resolve in public DNS, so the entry, host, port and then
    // address, pins it to the loopback server.
    options.fetching.http.fixed_host_addresses = {other_host + ":127.0.0.1"};

    download_job job(server.address("/old/1"), options);
    const job_outcome outcome = job.run();
    EXPECT_EQ(outcome.ending, job_ending::done) << outcome.reason;
    EXPECT_TRUE(outcome.failures.empty());
    for (std::size_t track = 1; track <= k_track_count; ++track)
        EXPECT_EQ(read_file_bytes(working_dir.path() / "转走的课程" / ("第" + std::to_string(track) + "课.mp3")),
                  track_body(track, 1000))
            << track;
    // Sorting leaves the order of arrival out of the check. The exact list also shows that the
    // script and the other tracks were not requested from this host.
    std::vector<std::string> paths_elsewhere = elsewhere.requested_paths();
    std::sort(paths_elsewhere.begin(), paths_elsewhere.end());
    EXPECT_EQ(paths_elsewhere, (std::vector<std::string>{"/a/T1.mp3", "/course/1"}));
    for (const auto& request : elsewhere.requests()) {
        SCOPED_TRACE(request.path);
        EXPECT_EQ(request.headers.count("Cookie"), 0u);
        // This one is an ASSERT because the next line dereferences the header it finds.
        ASSERT_EQ(request.headers.count("Host"), 1u);
        EXPECT_EQ(request.headers.find("Host")->second, other_host);
    }
    const std::string session = std::string("session=") + k_session_value;
    EXPECT_EQ(cookies_sent_to(server, "/js/list.js"), every(1, session));
    EXPECT_EQ(cookies_sent_to(server, "/a/moved/T2.mp3"), every(1, session));
}

// The hops a job with cookies follows itself are bounded as libcurl bounds
// its own, for the page and for a track alike.
TEST(cookie_course, redirects_with_cookies_stop_after_twenty)
{
    const temporary_working_dir working_dir;
    write_cookie_file(working_dir.path() / "cookies.txt", {{}});
    // Each limit is tested from both sides: 20 redirects still reach the target and 21 are
    // refused, first on the way to the page, then on the way to the track.
    const struct {
        bool on_track;
        int redirects;
        const char* reason;  // empty: the course is saved whole
    } cases[] = {{false, 20, ""}, {false, 21, "重定向过多"}, {true, 20, ""}, {true, 21, "重定向过多"}};
    for (const auto& row : cases) {
        SCOPED_TRACE((row.on_track ? "track: " : "page: ") + std::to_string(row.redirects));
        loopback_server server;
        serve_cookie_course(server, "跳转课程", 1);
        // /hop/1 sends on to the page or the track, /hop/n to /hop/n-1; the
        // page is entered at the last hop, and the track is the first.
        send_on(server, "/hop/1", server.address(row.on_track ? "/a/real/T1.mp3" : "/course/1"));
        // For the page the job enters at the highest hop, so 20 hops are 20 redirects: /hop/20
        // down to /hop/1, which leads to /course/1.
        for (int hop = 2; hop <= row.redirects; ++hop)
            send_on(server, "/hop/" + std::to_string(hop), "/hop/" + std::to_string(hop - 1));
        if (row.on_track) {
            // The real track also demands the cookie, so the session has to survive the whole
            // chain and not just its first hop.
            server.answer_with("/a/real/T1.mp3", [](const httplib::Request& request, httplib::Response& response) {
                if (carries_session(request))
                    response.set_content(track_body(1, 1000), "audio/mpeg");
                else
                    response.status = 403;
            });
            // The track's own address is already one redirect, so the chain is entered one hop
            // lower: for 20, /a/T1.mp3 leads to /hop/19, and the 19 hops from there make up the
            // rest.
            send_on(server, "/a/T1.mp3", server.address("/hop/" + std::to_string(row.redirects - 1)));
        }
        download_job job(server.address(row.on_track ? "/course/1" : "/hop/" + std::to_string(row.redirects)),
                         with_cookies(working_dir.path() / "cookies.txt"));
        const job_outcome outcome = job.run();
        // Too many redirects to the page fail the job as a whole, while on a track they are
        // recorded with that track. The course has one track, so the first failure is the only
        // one.
        const std::string reason = row.on_track && !outcome.failures.empty() ? outcome.failures.front().reason
                                                                              : outcome.reason;
        EXPECT_EQ(reason, row.reason);
        if (*row.reason == '\0')
            EXPECT_EQ(read_file_bytes(working_dir.path() / "跳转课程" / "第1课.mp3"), track_body(1, 1000));
        fs::remove_all(working_dir.path() / "跳转课程");
    }
}

// A job given no cookies file sends none, whatever another job was given.
TEST(cookie_course, cookies_stay_with_their_job)
{
    const temporary_working_dir working_dir;
    write_cookie_file(working_dir.path() / "cookies.txt", {{}});
    loopback_server server;
    const std::string page = serve_cookie_course(server, "两个任务", k_track_count);
    // This job runs to its end first, so cookies that outlived it within the process would be
    // there for the second job to send.
    download_job with(page, with_cookies(working_dir.path() / "cookies.txt"));
    EXPECT_EQ(with.run().ending, job_ending::done);

    // Without this the script's address would show two requests, the first of them carrying the
    // session.
    server.forget_requests();
    download_job without(page, {});
    const job_outcome outcome = without.run();
    EXPECT_EQ(outcome.ending, job_ending::failed);
    EXPECT_EQ(outcome.reason, "音频列表里没有曲目");
    EXPECT_EQ(cookies_sent_to(server, "/js/list.js"), every(1, ""));
}

TEST(cookie_course, a_cookies_file_the_job_cannot_use_fails_it)
{
    const temporary_working_dir working_dir;
    loopback_server server;
    const std::string page = serve_cookie_course(server, "坏文件", 1);
    std::ofstream(working_dir.path() / "comments.txt") << "# Netscape HTTP Cookie File\n# nothing here\n";
    // This is how a Cookie header writes the session, not a tab-separated line of a cookies file,
    // so it counts as holding no cookie. The exact reason expected below also shows that the value
    // is not quoted in the message.
    std::ofstream(working_dir.path() / "not-netscape.txt") << "session=" << k_session_value << "\n";
    fs::create_directory(working_dir.path() / "folder");
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {
        {"missing.txt", "无法读取Cookie文件"},
        {"folder", "无法读取Cookie文件"},
        {"comments.txt", "Cookie文件里没有Cookie"},
        {"not-netscape.txt", "Cookie文件里没有Cookie"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.file);
        download_job job(page, with_cookies(working_dir.path() / row.file));
        const job_outcome outcome = job.run();
        EXPECT_EQ(outcome.ending, job_ending::failed);
        EXPECT_EQ(outcome.reason, row.reason);
        // The cookies file is judged before the page is requested. This is also why the rows can
        // share one server: its record must still be empty after each of them.
        EXPECT_TRUE(server.requests().empty());
    }
}

} // namespace
