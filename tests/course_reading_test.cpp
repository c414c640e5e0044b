// SPDX-License-Identifier: MIT
#include "content_coding.h"
#include "course_fixture.h"
#include "loopback_server.h"
#include "quick_retries.h"

#include "engine/errors.h"
#include "engine/course/read_course.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Which kind of failure constructing a course from `address` ends with.
std::string construction_failure(const std::string& address)
{
    // Turns the outcome into a word that a table row can hold. Handlers are tried in order, so the
    // two specific types have to stand before the general one.
    try {
        read_course(address, quick_retries());
        return "none";
    } catch (const fetch_error&) {
        return "fetch_error";
    } catch (const read_error&) {
        return "read_error";
    } catch (const std::exception& failure) {
        // The prefix keeps an unexpected exception from matching any expected word, and the
        // message then appears in the failed comparison.
        return std::string("other: ") + failure.what();
    }
}

// Follows one course from its page through its script to the finished listing, and checks each
// field as well as the requests made on the way.
TEST(course_reading, fills_the_fields_from_the_page_and_the_script)
{
    loopback_server server;
    // Blanks and line breaks around the title are part of it.
    server.answer("/course/1", make_course_page(" 中文 课程\n", server.address("/js/list.js")));
    // Both track addresses are relative, and one title has quotes of its own, which must survive
    // as part of the title.
    server.answer("/js/list.js", make_track_script({{"'第一课'", "a/一.m4a"}, {"second", "b c.m4a"}}));

    // The query belongs to the address the listing must keep, although the paths the server
    // reports below come without it.
    const std::string address = server.address("/course/1?id=7");
    const course_listing listing = read_course(address, {});
    EXPECT_EQ(listing.page_address, address);
    EXPECT_EQ(listing.title, " 中文 课程\n");
    EXPECT_EQ(listing.script_address, server.address("/js/list.js"));
    // Stops the test on a wrong count, because the two elements are accessed by index right after.
    ASSERT_EQ(listing.tracks.size(), 2u);

    const track& first = listing.tracks[0];
    const track& second = listing.tracks[1];
    // Track addresses are resolved against the script's address, as a
    // browser resolves them, and encoded as it would encode them.
    EXPECT_EQ(first.title, "'第一课'");
    // The script's last path segment is dropped, leaving /js/, to which a/一.m4a is added. The
    // character 一 is the UTF-8 bytes e4 b8 80, each written as a percent sign and two lower-case
    // digits.
    EXPECT_EQ(first.address, server.address("/js/a/%e4%b8%80.m4a"));
    // Positions count from 1, while the vector is indexed from 0.
    EXPECT_EQ(first.position, 1u);
    EXPECT_EQ(second.title, "second");
    EXPECT_EQ(second.address, server.address("/js/b%20c.m4a"));
    EXPECT_EQ(second.position, 2u);
    // The page first, then the script, and nothing of the download yet.
    EXPECT_EQ(server.requested_paths(), (std::vector<std::string>{"/course/1", "/js/list.js"}));
}

// An address without a scheme must not be completed to an http one, nor may another scheme be
// followed, even where a readable course waits at the other end.
TEST(course_reading, fetches_only_absolute_http_addresses)
{
    temporary_working_dir working_dir;
    loopback_server server;
    const std::string page = make_course_page("课程", server.address("/js/list.js"));
    // The server has good answers ready, so an address that was wrongly accepted would give "none"
    // or leave a request behind instead of failing by chance.
    server.answer("/course/1", page);
    server.answer("/js/list.js", make_track_script({{"一", "a.m4a"}}));
    // A readable course on disk: reading it would request the script.
    std::ofstream(working_dir.path() / "page.html", std::ios::binary) << page;
    // Has no scheme, so the rows can put a wrong one, or none, in front of an address that is
    // otherwise right.
    const std::string host_and_port = "127.0.0.1:" + std::to_string(server.port());

    const std::vector<std::string> addresses = {
        "",
        "   ",
        "not an address",
        "/course/1",
        "course/1",
        host_and_port + "/course/1",
        "//" + host_and_port + "/course/1",
        "file://" + (working_dir.path() / "page.html").string(),
        "ftp://" + host_and_port + "/course/1",
        "http//" + host_and_port + "/course/1",
    };
    for (const auto& address : addresses) {
        SCOPED_TRACE("address: \"" + address + "\"");
        EXPECT_EQ(construction_failure(address), "fetch_error");
    }
    // Checked once after all rows: the right kind of failure is not enough, as it could also
    // follow a request that was sent.
    EXPECT_TRUE(server.requested_paths().empty());
}

// Each row expects a kind of failure and the exact requests before it. A page that fails must not
// lead to a request for its script.
TEST(course_reading, fails_on_a_page_or_script_it_cannot_read)
{
    loopback_server server;
    const std::string script_address = server.address("/js/list.js");
    const std::string good_page = make_course_page("课程", script_address);
    const std::string good_script = make_track_script({{"一", "a.m4a"}, {"二", "b.m4a"}});
    const std::vector<std::string> page_only = {"/course/1"};
    const std::vector<std::string> page_and_script = {"/course/1", "/js/list.js"};

    // Filled and unpacked by position, like the rows of a table. Both answers are given even where
    // the script should not be reached, so a needless request for it would succeed and show up in
    // the list.
    struct row {
        const char* name;
        std::string page;
        int page_status;
        std::string script;
        int script_status;
        const char* failure;
        // The paths requested during this row alone, in order and with repeats, so that retries
        // are counted too.
        std::vector<std::string> requested;
    };
    // A status of 404 ends the reading after one request, while 500 is tried again. In the last
    // row three titles meet two addresses; the reading fails as a whole and does not return the
    // pairs it could form.
    const std::vector<row> rows = {
        {"page answered 404", good_page, 404, good_script, 200, "fetch_error", page_only},
        // A passing fault, tried five times.
        {"page answered 500", good_page, 500, good_script, 200, "fetch_error",
         std::vector<std::string>(5, page_only.front())},
        {"script answered 404", good_page, 200, good_script, 404, "fetch_error", page_and_script},
        {"script answered 404 with no tracks", good_page, 200, "not found", 404, "fetch_error", page_and_script},
        {"page in GB2312", make_course_page("\xd6\xd0\xce\xc4", script_address), 200, good_script, 200,
         "read_error", page_only},
        {"page without a title element",
         "<html><head></head><body><div class=\"biaoqian1\"><div><script src=\"p.js\"></script>"
         "<script src=\"" + script_address + "\"></script></div></div></body></html>",
         200, good_script, 200, "read_error", page_only},
        {"page with an empty title", make_course_page("", script_address), 200, good_script, 200, "read_error",
         page_only},
        {"page whose block holds one script",
         "<html><head><title>课程</title></head><body><div class=\"biaoqian1\"><div>"
         "<script src=\"" + script_address + "\"></script></div></div></body></html>",
         200, good_script, 200, "read_error", page_only},
        // Relative script addresses are resolved against the page's; one of
        // another scheme stays as written and fails at its request.
        {"script address of another scheme", make_course_page("课程", "ftp://127.0.0.1/js/list.js"), 200,
         good_script, 200, "fetch_error", page_only},
        {"script in GBK", good_page, 200, "title : \xd6\xd0,\nsrc    : 'a.m4a'\n", 200, "read_error",
         page_and_script},
        {"fewer addresses than titles", good_page, 200,
         "title : 一,\nsrc    : 'a.m4a'\ntitle : 二,\ntitle : 三,\nsrc    : 'b.m4a'\n", 200, "read_error",
         page_and_script},
    };
    for (const auto& [name, page, page_status, script, script_status, failure, requested] : rows) {
        SCOPED_TRACE(name);
        server.answer("/course/1", page, page_status, "text/html; charset=utf-8");
        server.answer("/js/list.js", script, script_status, "application/javascript");
        // One server serves all rows and its record keeps growing, so the length before the row
        // marks where the row's own requests begin. After the first row's single request this is
        // 1, and the five tries of the second row are entries 1 to 5.
        const size_t before = server.requests().size();
        EXPECT_EQ(construction_failure(server.address("/course/1")), failure);
        // Kept in a variable so that both iterators below come from the same vector.
        const auto paths = server.requested_paths();
        EXPECT_EQ(std::vector<std::string>(paths.begin() + static_cast<std::ptrdiff_t>(before), paths.end()),
                  requested);
    }
}

TEST(course_reading, page_and_script_requests_carry_the_page_headers_only)
{
    loopback_server server;
    server.answer("/course/1", make_course_page("课程", server.address("/js/list.js")));
    server.answer("/js/list.js", make_track_script({{"一", "a.m4a"}}));

    read_course(server.address("/course/1"), {});
    const auto requests = server.requests();
    // Also keeps the loop from passing without having checked anything, as it would with no
    // requests.
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        SCOPED_TRACE(request.path);
        // One expectation serves both requests, so the page and the script must be asked for with
        // the same headers.
        EXPECT_EQ(sent_header_lines(request), expected_header_lines("gzip, deflate"));
    }
}

// Covers both codings that the requests offer, for the page as well as the script.
TEST(course_reading, decodes_compressed_pages_and_scripts)
{
    for (const content_coding coding : {content_coding::gzip, content_coding::deflate}) {
        SCOPED_TRACE(content_coding_name(coding));
        // A new server for each coding, so no answer from the round before can be served again.
        loopback_server server;
        const std::string page = make_course_page("压缩课程", server.address("/js/list.js"));
        // The page names the script's address, so a page left undecoded would already fail here,
        // before the script is requested.
        server.answer_encoded("/course/1", encode_body(page, coding), content_coding_name(coding));
        server.answer_encoded("/js/list.js",
                              encode_body(make_track_script({{"一", "a.m4a"}, {"二", "b.m4a"}}), coding),
                              content_coding_name(coding));

        const course_listing listing = read_course(server.address("/course/1"), {});
        EXPECT_EQ(listing.title, "压缩课程");
        ASSERT_EQ(listing.tracks.size(), 2u);
        EXPECT_EQ(listing.tracks[0].title, "一");
        // Resolving works on the decoded script as on a plain one: a.m4a beside /js/list.js gives
        // /js/a.m4a.
        EXPECT_EQ(listing.tracks[0].address, server.address("/js/a.m4a"));
    }
}

} // namespace
