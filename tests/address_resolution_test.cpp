// SPDX-License-Identifier: MIT
#include "course_fixture.h"
#include "course_outcome.h"
#include "loopback_server.h"

#include "engine/run/course_download.h"
#include "engine/errors.h"
#include "engine/net/address_resolution.h"
#include "engine/net/site_credentials.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

struct address_case {
    std::string reference;
    std::string want;
};

TEST(resolve_address, resolves_references_as_a_browser_does)
{
    const std::string base = "http://h.example/course/1/page.html?x=1#top";
    const std::vector<address_case> cases = {
        {"/js/a.js", "http://h.example/js/a.js"},
        {"js/a.js", "http://h.example/course/1/js/a.js"},
        {"./js/a.js", "http://h.example/course/1/js/a.js"},
        {"../js/a.js", "http://h.example/course/js/a.js"},
        {"../../../../a.js", "http://h.example/a.js"},
        {"//cdn.example/list.js", "http://cdn.example/list.js"},
        {"?v=2", "http://h.example/course/1/page.html?v=2"},
        {"#part", "http://h.example/course/1/page.html?x=1#part"},
        {"音频/第1课.m4a", "http://h.example/course/1/%e9%9f%b3%e9%a2%91/%e7%ac%ac1%e8%af%be.m4a"},
        {"a b.m4a", "http://h.example/course/1/a%20b.m4a"},
        // Absolute addresses, and those that cannot be resolved, stay as written.
        {"https://Other.example/./a/../b c.m4a", "https://Other.example/./a/../b c.m4a"},
        {"HTTP://h.example/a.js", "HTTP://h.example/a.js"},
        {"file:///etc/passwd", "file:///etc/passwd"},
        {"host.example:8080/list.js", "host.example:8080/list.js"},
        {"", ""},
        // Blanks, tabs and line breaks around an address are layout, as are
        // tabs and line breaks inside it; blanks inside are part of it.
        {"\n  /js/list.js ", "http://h.example/js/list.js"},
        {" http://other.example/t.mp3", "http://other.example/t.mp3"},
        {"\t../a b.m4a\r\n", "http://h.example/course/a%20b.m4a"},
        {"/js/\nli\tst\r.js", "http://h.example/js/list.js"},
        {std::string("\0\x1f/a.js\x01", 8), "http://h.example/a.js"},
        {" \t\r\n", ""},
    };
    for (const auto& [reference, want] : cases) {
        SCOPED_TRACE(reference);
        EXPECT_EQ(resolve_address(base, reference), want);
    }
}

TEST(strip_address_secrets, drops_user_information_and_fragment_only)
{
    const std::vector<address_case> cases = {
        {"http://user:pw@h.example/course/1#frag", "http://h.example/course/1"},
        {"https://user@h.example:8443/c?id=7&a=b#x", "https://h.example:8443/c?id=7&a=b"},
        {"http://u%40x:p@ss@h.example/", "http://h.example/"},
        {"http://h.example/a@b/c?d=e@f", "http://h.example/a@b/c?d=e@f"},
        {"http://h.example/课程 1?id=7", "http://h.example/课程 1?id=7"},
        {"h.example/course#x", "h.example/course"},
        {"", ""},
    };
    for (const auto& [address, want] : cases) {
        SCOPED_TRACE(address);
        EXPECT_EQ(strip_address_secrets(address), want);
    }
}

TEST(without_password, keeps_the_user_name_and_everything_else_as_written)
{
    const std::vector<address_case> cases = {
        {"http://user:pw@h.example/course/1#frag", "http://user@h.example/course/1#frag"},
        {"https://user:p:w@h.example:8443/c?id=7", "https://user@h.example:8443/c?id=7"},
        {"http://u%40x:p@ss@h.example/", "http://u%40x@h.example/"},
        {"http://user@h.example/", "http://user@h.example/"},
        {"http://h.example/a:b@c/d?e=f:g@h", "http://h.example/a:b@c/d?e=f:g@h"},
        {"http://h.example/c#a:b@c", "http://h.example/c#a:b@c"},
        {"", ""},
    };
    for (const auto& [address, want] : cases) {
        SCOPED_TRACE(address);
        EXPECT_EQ(without_password(address), want);
    }
}

TEST(site_of, names_scheme_host_and_port_as_a_browser_tells_sites_apart)
{
    const std::vector<address_case> cases = {
        {"http://h.example/course/1", "http://h.example:80"},
        {"HTTP://H.Example:80/a?b", "http://h.example:80"},
        {"https://h.example/a", "https://h.example:443"},
        {"https://h.example:8443/a", "https://h.example:8443"},
        {"http://user:pw@127.0.0.1:8080/a", "http://127.0.0.1:8080"},
        {"not an address", ""},
    };
    for (const auto& [address, want] : cases) {
        SCOPED_TRACE(address);
        EXPECT_EQ(site_of(address), want);
    }
}

// A course whose script and track addresses are written relative to the page
// and to the script: each is requested where a browser would ask for it, also
// when the page was reached through a redirect.
// Spellings of one page give one key; what makes another page does not.
TEST(same_page_key, one_key_for_every_spelling_of_a_page)
{
    const std::string page = same_page_key("http://host.example/page");
    for (const char* same : {"http://host.example/page#第2课", "http://host.example/page?", "HTTP://host.example/page",
                             "http://HOST.Example/page", "http://host.example:80/page", "  http://host.example/page\n",
                             "http://user:pw@host.example/page"}) {
        SCOPED_TRACE(same);
        EXPECT_EQ(same_page_key(same), page);
    }
    for (const char* other : {"https://host.example/page", "http://host.example:8080/page", "http://host.example/Page",
                              "http://host.example/page?id=2", "http://other.example/page"}) {
        SCOPED_TRACE(other);
        EXPECT_NE(same_page_key(other), page);
    }
    EXPECT_EQ(same_page_key("https://host.example:443/"), same_page_key("https://host.example"));
    EXPECT_EQ(same_page_key("not a link"), "not a link");
}

TEST(relative_addresses, resolve_against_the_page_and_the_script)
{
    struct course_case {
        const char* name;
        std::string entered_path;  // the page's address as entered
        std::string script_src;    // written in the page
        std::string track_src;     // written in the script
        std::string script_path;   // where the script must be asked for
        std::string track_path;    // where the track must be asked for
    };
    loopback_server server;
    const std::string authority = "//127.0.0.1:" + std::to_string(server.port());
    const std::vector<course_case> cases = {
        {"absolute paths", "/course/1", "/js/list.js", "/audio/a.m4a", "/js/list.js", "/audio/A.mp3"},
        {"relative paths", "/course/1", "js/list.js", "a.m4a", "/course/js/list.js", "/course/js/A.mp3"},
        {"network paths", "/course/1", authority + "/js/list.js", authority + "/audio/a.m4a", "/js/list.js",
         "/audio/A.mp3"},
        {"parent folders", "/course/1/page", "../js/list.js", "../../audio/a.m4a", "/course/js/list.js",
         "/audio/A.mp3"},
        {"Chinese relative path", "/course/1", "列表.js", "音频/第1课.m4a", "/course/列表.js", "/course/音频/第1课.mp3"},
        {"after a redirect of the page", "/old/place", "js/list.js", "../audio/a.m4a", "/new/course/js/list.js",
         "/new/course/audio/A.mp3"},
        {"absolute addresses as today", "/course/1", server.address("/js/list.js"),
         server.address("/audio/第1课 a.m4a"), "/js/list.js", "/audio/第1课 A.mp3"},
        {"blanks and line breaks around", "/course/1", "\n  /js/list.js ", " \t/audio/a.m4a\r ", "/js/list.js",
         "/audio/A.mp3"},
        {"an absolute address after a blank", "/course/1", "\r\n" + server.address("/js/list.js") + "\t",
         " " + server.address("/audio/a.m4a"), "/js/list.js", "/audio/A.mp3"},
        {"tabs and line breaks inside", "/course/1", "/js/li\nst\t.js", "/au\tdio/a\r.m4a", "/js/list.js",
         "/audio/A.mp3"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        temporary_working_dir working_dir;
        server.forget_requests();
        server.answer_with("/old/place", [&server](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(server.address("/new/course/page"));
        });
        const std::string page_path = row.entered_path == "/old/place" ? "/new/course/page" : row.entered_path;
        server.answer(page_path, make_course_page("课程", row.script_src));
        server.answer(row.script_path, make_track_script({{"一", row.track_src}}));
        server.answer(row.track_path, "track body");

        auto the_course = read_course_download(server.address(row.entered_path));
        the_course->run();
        EXPECT_TRUE(the_course->failures().empty());
        EXPECT_EQ(read_file_bytes(working_dir.path() / "课程" / "一.mp3"), "track body");
        std::vector<std::string> wanted = {page_path, row.script_path, row.track_path};
        if (page_path != row.entered_path)
            wanted.insert(wanted.begin(), row.entered_path);
        EXPECT_EQ(server.requested_paths(), wanted);
    }
}

// The course address may hold a user name and password, and a fragment: the
// page is asked for as entered, but no track request carries either in its
// Referer, tracks being free to come from other hosts.
TEST(relative_addresses, referer_keeps_no_user_information_or_fragment)
{
    temporary_working_dir working_dir;
    loopback_server server;
    server.answer("/course/1", make_course_page("课程", server.address("/js/list.js")));
    server.answer("/js/list.js", make_track_script({{"一", server.address("/audio/a.m4a")}}));
    server.answer("/audio/A.mp3", "track body");
    const std::string entered =
        "http://user:pw@127.0.0.1:" + std::to_string(server.port()) + "/course/1?id=7#frag";

    auto the_course = read_course_download(entered);
    the_course->run();
    EXPECT_TRUE(the_course->failures().empty());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    // Asked for as entered: with the credentials it holds.
    ASSERT_EQ(requests[0].headers.count("Authorization"), 1u);
    EXPECT_EQ(requests[0].headers.find("Authorization")->second, "Basic dXNlcjpwdw==");
    ASSERT_EQ(requests[2].headers.count("Referer"), 1u);
    EXPECT_EQ(requests[2].headers.find("Referer")->second, server.address("/course/1?id=7"));
}

// A course behind HTTP Basic authentication, entered with its user name and
// password: they go with every request to the course's site (scheme, host and
// port), the script and the tracks there included, as a browser keeps them
// for the site; never to another host, also when a track is sent on to one,
// never in a Referer, and never in a failure's text.
TEST(site_credentials, go_with_every_request_to_the_site_and_to_no_other)
{
    temporary_working_dir working_dir;
    loopback_server site;
    loopback_server other_host;
    // Written in the address percent-encoded, sent decoded.
    const std::string user = "学生";
    const std::string password = "pa ss:w@rd";
    const std::string entered_credentials = "%E5%AD%A6%E7%94%9F:pa%20ss%3Aw%40rd@";
    const std::string wanted = httplib::make_basic_authentication_header(user, password).second;
    const auto behind_authentication = [&site, &wanted](const std::string& path, std::string body) {
        site.answer_with(path, [body = std::move(body), &wanted](const httplib::Request& request,
                                                                 httplib::Response& response) {
            if (request.get_header_value("Authorization") != wanted) {
                response.status = 401;
                response.set_header("WWW-Authenticate", "Basic realm=\"course\"");
                return;
            }
            response.set_content(body, "text/plain");
        });
    };
    behind_authentication("/course/1", make_course_page("课程", site.address("/js/list.js")));
    behind_authentication("/js/list.js", make_track_script({{"甲", "/audio/a.m4a"},
                                                           {"乙", site.address("/audio/b.m4a")},
                                                           {"丙", other_host.address("/audio/c.m4a")},
                                                           {"丁", site.address("/audio/d.m4a")}}));
    behind_authentication("/audio/A.mp3", "a");
    behind_authentication("/audio/B.mp3", "b");
    other_host.answer("/audio/C.mp3", "c");
    site.answer_with("/audio/D.mp3", [&other_host](const httplib::Request&, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", other_host.address("/audio/d.mp3"));
    });
    other_host.answer("/audio/d.mp3", "d");
    const std::string page = site.address("/course/1");
    const std::string entered = "http://" + entered_credentials + page.substr(std::string("http://").size());

    auto the_course = read_course_download(entered);
    the_course->run();
    EXPECT_TRUE(the_course->failures().empty());
    for (const auto& [title, body] : std::vector<std::pair<std::string, std::string>>{
             {"甲", "a"}, {"乙", "b"}, {"丙", "c"}, {"丁", "d"}})
        EXPECT_EQ(read_file_bytes(working_dir.path() / "课程" / (title + ".mp3")), body) << title;
    // Tracks are fetched side by side, in any order.
    std::vector<std::string> site_paths = site.requested_paths();
    std::sort(site_paths.begin(), site_paths.end());
    EXPECT_EQ(site_paths,
              (std::vector<std::string>{"/audio/A.mp3", "/audio/B.mp3", "/audio/D.mp3", "/course/1", "/js/list.js"}));
    for (const auto& request : site.requests()) {
        SCOPED_TRACE(request.path);
        ASSERT_EQ(request.headers.count("Authorization"), 1u);
        EXPECT_EQ(request.headers.find("Authorization")->second, wanted);
    }
    ASSERT_EQ(other_host.requests().size(), 2u);
    for (const auto& request : other_host.requests()) {
        SCOPED_TRACE(request.path);
        EXPECT_EQ(request.headers.count("Authorization"), 0u);
        ASSERT_EQ(request.headers.count("Referer"), 1u);
        EXPECT_EQ(request.headers.find("Referer")->second, page);
    }

    const std::string wrong = "http://" + user + ":wrong-secret@" + page.substr(std::string("http://").size());
    try {
        auto refused = read_course_download(wrong);
        ADD_FAILURE() << "reading succeeded";
    } catch (const fetch_error& failure) {
        EXPECT_EQ(failure.reason(), "HTTP 401");
        EXPECT_EQ(std::string(failure.what()).find("wrong-secret"), std::string::npos) << failure.what();
    }
}

// A course on a host named in Chinese: the page, the script beside it and a
// track written with the host in full are all fetched from the host's IDNA
// ASCII name, the only name the look-up knows.
TEST(unicode_hosts, are_looked_up_and_sent_in_their_ascii_form)
{
    temporary_working_dir working_dir;
    loopback_server server;
    const std::string port = std::to_string(server.port());
    course_settings settings;
    settings.http.fixed_host_addresses = {"xn--fsqu00a.xn--0zwm56d:" + port + ":127.0.0.1"};
    server.answer("/课程/1", make_course_page("课程", "/js/list.js"));
    server.answer("/js/list.js", make_track_script({{"一", "http://例子.测试:" + port + "/audio/第1课.m4a"}}));
    server.answer("/audio/第1课.mp3", "track body");

    auto the_course = read_course_download("http://例子.测试:" + port + "/课程/1", settings);
    the_course->run();
    EXPECT_TRUE(the_course->failures().empty());
    EXPECT_EQ(read_file_bytes(working_dir.path() / "课程" / "一.mp3"), "track body");
    EXPECT_EQ(server.requested_paths(), (std::vector<std::string>{"/课程/1", "/js/list.js", "/audio/第1课.mp3"}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    ASSERT_EQ(requests[2].headers.count("Referer"), 1u);
    // httplib hands the value over percent-decoded.
    EXPECT_EQ(requests[2].headers.find("Referer")->second, "http://xn--fsqu00a.xn--0zwm56d:" + port + "/课程/1");
}

} // namespace
