// SPDX-License-Identifier: MIT
// Servers that fail for a moment: requests are tried again, bodies cut short
// go on where they broke off when the server allows it, and what fails for
// good fails at once, with how often it was tried; a resumed body behind a
// tag is whole.

#include "content_coding.h"
#include "course_fixture.h"
#include "course_outcome.h"
#include "id3_tags.h"
#include "loopback_server.h"
#include "quick_retries.h"
#include "raw_tcp_server.h"
#include "tls_fixture.h"

#include "engine/run/course_download.h"
#include "engine/course_failure.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// Fast tries: waits of 50, 100, 200 and 400 ms, and a stall limit of one
// second.
course_settings quick_retries_and_stalls()
{
    // The stall limit must be far shorter than a trickled answer takes, so that the client gives
    // up on a slow server and the trickle rows end in about a second per try.
    course_settings settings = quick_retries(50ms);
    settings.http.connect_timeout_seconds = 5;
    settings.http.stall_timeout_seconds = 1;
    return settings;
}

std::string body_of(char fill, std::size_t size)
{
    std::string body(size, fill);
    // Puts a digit on the first byte of every 4096-byte page, counting 0 to 9 and round again:
    // offset 4096 gets '1', offset 40960 gets '0'. A resumed body joined a page too early or too
    // late then differs from the original, which one repeated letter would not show.
    for (std::size_t i = 0; i < size; i += 4096)
        body[i] = static_cast<char>('0' + i / 4096 % 10);
    return body;
}

// The value of a request header line, or "" when the request had none.
std::string request_header(const std::string& head, const std::string& name)
{
    // Header names may come in any case, so the search runs on a lower-cased copy and `name` must
    // be passed in lower case. The copy has the same length, so positions found in it hold for
    // `head`, from which the value is cut with its case kept, as an ETag needs.
    std::string lower_head = head;
    for (char& c : lower_head)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The line break in front ties the match to the start of a line; without it "range:" would
    // also be found inside "If-Range:".
    const auto at = lower_head.find("\r\n" + name + ":");
    if (at == std::string::npos)
        return "";
    // Steps over the line break (2), the name and the colon (1): for "\r\nRange: bytes=5-" that is
    // 2 + 5 + 1 = 8 characters past `at`, and the loop then skips the space.
    auto start = at + 2 + name.size() + 1;
    while (start < head.size() && head[start] == ' ')
        ++start;
    // If no line break follows, the count becomes huge and substr stops at the end of the head, so
    // a last line without an ending is still read.
    return head.substr(start, head.find("\r\n", start) - start);
}

std::string http_date(std::time_t when)
{
    char text[64];
    std::tm parts{};
    ::gmtime_r(&when, &parts);
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

// One request as a track's server saw it.
struct seen_request {
    std::string head;
    steady::time_point when;
};

// What a track's server does on its `attempt`-th request (1 for the first).
using track_script = std::function<void(const raw_tcp_server::connection& peer, int attempt)>;

// Answers with `body` as a resource with the validator `etag` (none when
// empty) that honours Range and If-Range, and resets the connection once the
// bytes up to `cut_at` have gone out.
void answer_resumable(const raw_tcp_server::connection& peer, const std::string& body, const std::string& etag,
                      std::size_t cut_at, const std::string& extra_lines = "")
{
    const std::string& head = peer.request_head();
    const std::string range = request_header(head, "range");
    const std::string if_range = request_header(head, "if-range");
    // Stays 0, which means a 200 with the full body, unless a Range came whose If-Range is absent
    // or equals `etag`. After "bytes=" stoul reads up to the dash, so "bytes=50000-" gives 50000.
    // A client holding the start of an older version gets the new one from its first byte.
    std::size_t from = 0;
    if (range.starts_with("bytes=") && (if_range.empty() || if_range == etag))
        from = std::stoul(range.substr(6));
    // The last position is inclusive, hence the - 1: with 100000 bytes and `from` 50000 the line
    // reads "bytes 50000-99999/100000".
    std::string answer = from > 0 ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from)
                                        + "-" + std::to_string(body.size() - 1) + "/" + std::to_string(body.size())
                                        + "\r\n"
                                  : "HTTP/1.1 200 OK\r\n";
    // Promises all the remaining bytes even when the answer is about to be cut, so the client can
    // tell that the body came up short.
    answer += "Content-Length: " + std::to_string(body.size() - from) + "\r\n";
    if (!etag.empty())
        answer += "ETag: " + etag + "\r\n";
    answer += extra_lines + "Connection: close\r\n\r\n";
    if (!peer.send(answer))
        return;
    // `cut_at` is a position in the whole body, not in the part being sent. With a cut at 2359296
    // and a request from 1572864, 786432 bytes go out; a request from beyond the cut gets the head
    // and no body before the reset.
    if (cut_at < body.size()) {
        peer.send(std::string_view(body).substr(from, cut_at > from ? cut_at - from : 0));
        peer.reset_on_close();
        return;
    }
    peer.send(std::string_view(body).substr(from));
}

// Answers with `body` whole, ignoring any Range, reset once `cut_at` bytes
// have gone out.
void answer_whole(const raw_tcp_server::connection& peer, const std::string& body, std::size_t cut_at,
                  const std::string& extra_lines = "ETag: \"same\"\r\n")
{
    // The length is that of the full body whatever `cut_at` says. The default ETag gives the
    // client a validator, so it has reason to ask for a range that this answer then ignores; pass
    // "" for a server without one.
    if (!peer.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra_lines
                   + "Connection: close\r\n\r\n"))
        return;
    peer.send(std::string_view(body).substr(0, cut_at));
    if (cut_at < body.size())
        peer.reset_on_close();
}

void answer_status(const raw_tcp_server::connection& peer, const std::string& status_line,
                   const std::string& extra_lines = "")
{
    peer.send("HTTP/1.1 " + status_line + "\r\n" + extra_lines + "Content-Length: 5\r\nConnection: close\r\n\r\nerror");
}

// A whole answer behind a head of about `head_bytes` of header lines.
void answer_with_large_head(const raw_tcp_server::connection& peer, std::size_t head_bytes)
{
    std::string head = "HTTP/1.1 200 OK\r\n";
    // Each filler line is 1012 bytes, so the head overshoots `head_bytes` by less than that.
    // Filling by many lines rather than one keeps the test on the size of the whole head and not
    // on the length of a single line.
    while (head.size() < head_bytes)
        head += "X-Filler: " + std::string(1000, 'h') + "\r\n";
    peer.send(head + "Content-Length: 4\r\nConnection: close\r\n\r\nbody");
}

// Sends `body` a few bytes at a time, far below any useful speed.
void trickle(const raw_tcp_server::connection& peer, const std::string& body)
{
    if (!peer.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size())
                   + "\r\nETag: \"slow\"\r\nConnection: close\r\n\r\n"))
        return;
    // 20 bytes every 100 ms is about 200 bytes a second, so a body of 100000 bytes would take over
    // eight minutes. The loop ends early once a send or a hold reports failure, which frees the
    // connection when the client has given up.
    for (std::size_t at = 0; at < body.size(); at += 20) {
        if (!peer.send(std::string_view(body).substr(at, 20)) || !peer.hold(100ms))
            return;
    }
}

// One row of the table below. Exactly one of `want_body` and `want_reason` is filled in, and the
// length of `want_ranges` is also the number of requests the server must see, so a try too many or
// too few fails the row.
struct flaky_case {
    const char* name;
    track_script play;
    // The saved body, or empty when the track fails.
    std::string want_body;
    // The failure reason, or empty when the track is saved.
    std::string want_reason;
    // The Range line of each request, in order: "" for none, "range" for one
    // that asks for the rest from where the body broke off (a reset drops
    // bytes in flight, so where exactly is not known), "*" for either.
    std::vector<std::string> want_ranges;
    // The least time between two requests, when the server asked for a wait.
    std::chrono::milliseconds least_gap{0};
};

// Each row is one track of a single course, all downloaded in the same run. The server picks the
// row's script from the number in the path and logs the requests; afterwards the saved files, the
// failure reasons and the logged headers are compared with the row. The whole is done twice,
// without and with tagging.
TEST(retries, passing_faults_are_tried_again_and_bodies_resume_only_when_the_answer_continues_them)
{
    const std::string big = body_of('b', 3 << 20);
    const std::size_t half = big.size() / 2;
    const std::string small = body_of('s', 100000);
    // Differs from `small` in both letter and length, so a file stitched together from the two
    // versions cannot pass for either.
    const std::string changed = body_of('c', 120000);
    const std::string coded = encode_body(small, content_coding::gzip);
    // The scripts hold references to the bodies above, and the server's handler to this table, the
    // mutex and the log. All of them are declared before the server and so outlive it; keep that
    // order.
    const std::vector<flaky_case> cases = {
        {"reset after half the body twice, ranges honoured",
         [&](const auto& peer, int attempt) {
             // The first answer breaks off at 1572864 bytes and the second at 2359296, three
             // quarters of the body, so the second try has to add to what the first left and the
             // third to both.
             answer_resumable(peer, big, "\"v1\"", attempt == 1 ? half : attempt == 2 ? half + half / 2 : big.size());
         },
         big, "", {"", "range", "range"}},
        {"reset at a byte inside a page, range honoured",
         [&](const auto& peer, int attempt) {
             // Breaks off at 1576974, which is 14 bytes into page 385, so that resuming is not
             // tried at page boundaries alone.
             answer_resumable(peer, big, "\"v2\"", attempt == 1 ? half + 4097 + 13 : big.size());
         },
         big, "", {"", "range"}},
        {"reset after half the body twice, ranges ignored",
         [&](const auto& peer, int attempt) { answer_whole(peer, big, attempt <= 2 ? half : big.size()); },
         big, "", {"", "range", "range"}},
        {"validator changed between tries",
         [&](const auto& peer, int attempt) {
             // The second request carries the old tag in If-Range, which no longer matches, so the
             // answer is a 200 with the new version. What was kept of the old one has to be
             // dropped: the file must be `changed` and nothing else.
             if (attempt == 1)
                 answer_resumable(peer, small, "\"old\"", small.size() / 2);
             else
                 answer_resumable(peer, changed, "\"new\"", changed.size());
         },
         changed, "", {"", "range"}},
        {"a part that starts elsewhere",
         [&](const auto& peer, int attempt) {
             // The second answer is a 206 that starts at 0 although a later start was asked for.
             // Appending it would repeat the first 100 bytes, so the client must refuse it and, as
             // the empty third range says, begin again without a Range.
             if (attempt == 1)
                 answer_whole(peer, small, small.size() / 2);
             else if (attempt == 2)
                 peer.send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-99/" + std::to_string(small.size())
                           + "\r\nContent-Length: 100\r\nETag: \"same\"\r\nConnection: close\r\n\r\n"
                           + small.substr(0, 100));
             else
                 answer_whole(peer, small, small.size());
         },
         small, "", {"", "range", ""}},
        {"no validator, so no range",
         [&](const auto& peer, int attempt) { answer_whole(peer, small, attempt == 1 ? small.size() / 2 : small.size(), ""); },
         small, "", {"", ""}},
        {"a gzip body cut short restarts",
         [&](const auto& peer, int attempt) {
             // An ETag is there, yet the second request is expected without a Range: a coded body
             // is fetched anew from its start. The file must hold the decoded `small`, not the
             // gzip bytes.
             answer_whole(peer, coded, attempt == 1 ? coded.size() / 2 : coded.size(),
                          "ETag: \"gz\"\r\nContent-Encoding: gzip\r\n");
         },
         small, "", {"", ""}},
        {"503 with Retry-After: 1 twice",
         [&](const auto& peer, int attempt) {
             // The client's own waits here would be 50 and 100 ms, so a gap of at least 900 ms
             // shows that the server's one second was obeyed, with 100 ms left for timing
             // differences.
             if (attempt <= 2)
                 answer_status(peer, "503 Service Unavailable", "Retry-After: 1\r\n");
             else
                 answer_whole(peer, small, small.size());
         },
         small, "", {"", "", ""}, 900ms},
        {"429 with Retry-After as a date",
         [&](const auto& peer, int attempt) {
             // The date has whole seconds, so "now + 2" lies between one and two seconds ahead,
             // depending on how far the current second has run. With + 1 the wait could shrink to
             // almost nothing and miss the 900 ms gap.
             if (attempt == 1)
                 answer_status(peer, "429 Too Many Requests", "Retry-After: " + http_date(std::time(nullptr) + 2) + "\r\n");
             else
                 answer_whole(peer, small, small.size());
         },
         small, "", {"", ""}, 900ms},
        {"Retry-After: 3600",
         [&](const auto& peer, int) { answer_status(peer, "503 Service Unavailable", "Retry-After: 3600\r\n"); }, "",
         "HTTP 503", {""}},
        {"404", [&](const auto& peer, int) { answer_status(peer, "404 Not Found"); }, "", "HTTP 404", {""}},
        {"503 every time", [&](const auto& peer, int) { answer_status(peer, "503 Service Unavailable"); }, "",
         "HTTP 503（已尝试5次）", {"", "", "", "", ""}},
        {"302 without Location", [&](const auto& peer, int) { answer_status(peer, "302 Found"); }, "", "HTTP 302",
         {""}},
        {"a trickle, then the whole body",
         [&](const auto& peer, int attempt) {
             if (attempt == 1)
                 trickle(peer, small);
             else
                 answer_resumable(peer, small, "\"slow\"", small.size());
         },
         small, "", {"", "range"}},
        {"a trickle every time", [&](const auto& peer, int) { trickle(peer, small); }, "", "连接超时（已尝试5次）",
         {"*", "*", "*", "*", "*"}},
        {"a head of 300 KiB every time", [&](const auto& peer, int) { answer_with_large_head(peer, 300 << 10); }, "",
         "响应头过大", {""}},
        {"a head of 200 KiB", [&](const auto& peer, int) { answer_with_large_head(peer, 200 << 10); }, "body", "",
         {""}},
    };

    std::mutex mutex;
    std::map<std::string, std::vector<seen_request>> seen;
    raw_tcp_server tracks_server([&](const raw_tcp_server::connection& peer) {
        const std::string& head = peer.request_head();
        // Cuts the path out of a request line such as "GET /t/3.mp3 HTTP/1.1": it starts after the
        // four characters of "GET " and ends at the next space.
        const std::string path = head.substr(4, head.find(' ', 4) - 4);
        int attempt = 0;
        {
            // Tracks are fetched side by side, so the log is changed under the lock. The lock is
            // let go before the script plays, since a trickle would otherwise hold up every other
            // track.
            std::lock_guard lock(mutex);
            seen[path].push_back({head, steady::now()});
            attempt = static_cast<int>(seen[path].size());
        }
        // Both "/t/" and "/g/" are three characters long, so the row number starts at index 3 and
        // stoul stops at the dot. A new prefix must keep that length.
        const std::size_t row = std::stoul(path.substr(3));
        if (row < cases.size())
            cases[row].play(peer, attempt);
    });

    // A port nobody listens on: every connection is refused.
    const int closed_port = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port is left at 0, so the kernel picks a free one at bind; getsockname reads it
        // back, and closing the socket leaves the port with no listener.
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof where;
        ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length);
        ::close(fd);
        return ntohs(where.sin_port);
    }();

    // With tags ahead of first bodies too: the resumed count is the body's.
    for (const bool tagged : {false, true}) {
        SCOPED_TRACE(tagged ? "tagged" : "untagged");
        // Each pass asks its own paths, so the tries of one are not the other's.
        const auto track_path = [tagged](std::size_t row, const char* ending = ".mp3") {
            return std::string(tagged ? "/g/" : "/t/") + std::to_string(row) + ending;
        };
        temporary_working_dir working_dir;
        loopback_server server;
        std::vector<std::pair<std::string, std::string>> script;
        // The script lists addresses ending in .m4a, while the log is looked up further down under
        // .mp3, the ending the program is expected to ask for.
        for (std::size_t row = 0; row < cases.size(); ++row)
            script.push_back({"row" + std::to_string(row), tracks_server.address(track_path(row, ".m4a"))});
        script.push_back({"refused", "http://127.0.0.1:" + std::to_string(closed_port) + "/a.m4a"});
        server.answer("/course", make_course_page("flaky", server.address("/list.js")));
        server.answer("/list.js", make_track_script(script));

        auto the_course = read_course_download(server.address("/course"),
                                               {.fetching = quick_retries_and_stalls(), .tag_tracks = tagged});
        the_course->run();

        const auto reasons = failure_reasons(*the_course);
        const fs::path folder = working_dir.path() / "flaky";
        for (std::size_t row = 0; row < cases.size(); ++row) {
            const auto& want = cases[row];
            SCOPED_TRACE(want.name);
            const std::string name = "row" + std::to_string(row) + ".mp3";
            std::string saved = read_file_bytes(folder / name);
            // Tagged, the body that was resumed or started again follows one tag.
            if (tagged && !want.want_body.empty()) {
                const std::size_t tag_size = leading_id3_size(saved);
                // Byte 3 of an ID3v2 header, right after the letters "ID3", is the major version.
                // The size test comes first so that an empty file is not indexed.
                EXPECT_TRUE(tag_size > 0 && saved[3] == 3) << "no ID3v2.3 tag at the start";
                saved.erase(0, tag_size);
            }
            EXPECT_EQ(saved.size(), want.want_body.size());
            // Compared as a bool because EXPECT_EQ would print both bodies, up to 3 MiB each, on a
            // mismatch. A failed row has an empty `want_body`, so here it must have left no bytes.
            EXPECT_TRUE(saved == want.want_body) << "the file is not exactly the body";
            // The count of tries is part of the text: a 503 met five times ends with it, while a
            // 503 that asks for an hour's wait is given up after one request and reads plain "HTTP
            // 503".
            EXPECT_EQ(reasons.count(name) ? reasons.at(name) : "", want.want_reason);
            std::lock_guard lock(mutex);
            const auto& requests = seen[track_path(row)];
            // Must be an ASSERT: the loop below indexes `want_ranges` by request, which is in
            // bounds only when the counts agree.
            ASSERT_EQ(requests.size(), want.want_ranges.size()) << "requests";
            for (std::size_t i = 0; i < requests.size(); ++i) {
                const std::string range = request_header(requests[i].head, "range");
                if (want.want_ranges[i] == "range") {
                    // "bytes=0-" is ruled out because it asks for everything again and so would
                    // not show a resumed body.
                    EXPECT_TRUE(range.starts_with("bytes=") && range.ends_with("-") && range != "bytes=0-")
                        << "request " << i + 1 << ": " << range;
                    EXPECT_FALSE(request_header(requests[i].head, "if-range").empty()) << "request " << i + 1;
                } else if (want.want_ranges[i] != "*") {
                    EXPECT_EQ(range, want.want_ranges[i]) << "request " << i + 1;
                }
                if (i > 0)
                    EXPECT_GE(requests[i].when - requests[i - 1].when, want.least_gap) << "request " << i + 1;
            }
        }
        EXPECT_EQ(reasons.count("refused.mp3") ? reasons.at("refused.mp3") : "", "无法连接服务器（已尝试5次）");
        // A failed track leaves no empty file.
        std::size_t saved_tracks = 0;
        // Adds 1 for each row without a failure reason, 11 of the 17 as the table stands. The
        // refused track is not in the table, so a file left by it would break the count too.
        for (const auto& want : cases)
            saved_tracks += want.want_reason.empty();
        EXPECT_EQ(folder_files(folder).size(), saved_tracks) << "nothing but the saved tracks";
    }
}

TEST(retries, a_page_and_a_script_that_fail_once_are_read)
{
    temporary_working_dir working_dir;
    std::atomic<int> page_requests{0};
    std::atomic<int> script_requests{0};
    loopback_server server;
    const std::string page = make_course_page("course", server.address("/list.js"));
    const std::string script = make_track_script({{"one", server.address("/a/one.m4a")}});
    server.answer_with("/course", [&](const httplib::Request&, httplib::Response& response) {
        if (++page_requests == 1)
            response.status = 503;
        else
            response.set_content(page, "text/html");
    });
    server.answer_with("/list.js", [&](const httplib::Request&, httplib::Response& response) {
        if (++script_requests == 1)
            response.status = 503;
        else
            response.set_content(script, "application/javascript");
    });
    // The script names /a/one.m4a, but the body is served at /a/ONE.mp3 alone, so the file checked
    // at the end can have come from nowhere else.
    server.answer("/a/ONE.mp3", "one");

    auto the_course = read_course_download(server.address("/course"), quick_retries_and_stalls());
    // The count is there before run(), so the page and the script have been read, retries
    // included, by read_course_download itself.
    EXPECT_EQ(the_course->track_count(), 1u);
    the_course->run();
    EXPECT_EQ(page_requests, 2);
    EXPECT_EQ(script_requests, 2);
    EXPECT_EQ(read_file_bytes(working_dir.path() / "course" / "one.mp3"), "one");
}

TEST(retries, a_server_that_serves_four_at_once_gets_every_track_and_never_more_than_ten_requests)
{
    temporary_working_dir working_dir;
    constexpr int k_tracks = 30;
    std::atomic<int> serving{0};
    std::atomic<int> turned_away{0};
    loopback_server server;
    std::vector<std::pair<std::string, std::string>> script;
    for (int i = 0; i < k_tracks; ++i) {
        const std::string n = std::to_string(i);
        script.push_back({"t" + n, server.address("/t/" + n + ".m4a")});
        server.answer_with("/t/" + n + ".mp3", [&, n](const httplib::Request&, httplib::Response& response) {
            // Counts itself in before checking: with four being served, a fifth request sees 5,
            // takes itself off again and gets the 503. Without that decrement each refusal would
            // use up a place for good and soon every request would be turned away.
            if (++serving > 4) {
                --serving;
                ++turned_away;
                response.status = 503;
                return;
            }
            // Keeps the place taken long enough for requests to overlap; instant answers might
            // never reach the limit of four.
            std::this_thread::sleep_for(20ms);
            response.set_content("body " + n, "audio/mpeg");
            --serving;
        });
    }
    server.answer("/course", make_course_page("course", server.address("/list.js")));
    server.answer("/list.js", make_track_script(script));

    course_settings settings = quick_retries_and_stalls();
    // Thirty tracks at four per 20 ms need at least 160 ms, so the waits start longer than the
    // usual 50 ms to let refused tracks find a free place before their tries run out.
    settings.retries.first_retry_wait = 100ms;
    auto the_course = read_course_download(server.address("/course"), settings);
    the_course->run();

    EXPECT_TRUE(the_course->failures().empty());
    std::map<std::string, std::string> expected;
    for (int i = 0; i < k_tracks; ++i)
        expected["t" + std::to_string(i) + ".mp3"] = "body " + std::to_string(i);
    EXPECT_TRUE(same_files(folder_files(working_dir.path() / "course"), expected));
    // Guards the test itself: if no request had been refused, the complete set of files would say
    // nothing about retrying.
    EXPECT_GT(turned_away, 0) << "the server never turned a request away";
    EXPECT_LE(server.peak_in_flight(), 10);
}

// How a connection that is cut in its TLS handshake ends, once the client has
// sent its ClientHello; or, for refused_by_terms, a whole handshake with a
// TLS server of the test's own under the row's terms.
enum class handshake_cut { reset, close, protocol_alert, refused_by_terms };

void cut_handshake(const raw_tcp_server::connection& peer, handshake_cut how)
{
    // Waits for the client's first bytes, so the cut falls inside the handshake and not before it.
    // For `close` neither branch below applies and the connection ends without an alert. The alert
    // is built with an explicit length because it contains a zero byte, which would otherwise end
    // the string.
    if (!peer.receive_some(5s))
        return;
    if (how == handshake_cut::reset)
        peer.reset_on_close();
    // A fatal alert: protocol_version, as a server that shares no TLS version sends it.
    if (how == handshake_cut::protocol_alert)
        peer.send(std::string("\x15\x03\x03\x00\x02\x02\x46", 7));
}

// A TLS handshake that the network cuts is tried again like any cut
// connection, for the page and for a track; one that the server refuses (no
// protocol version in common, a client certificate demanded), and a
// certificate that does not verify, fail at once, each saying why.
TEST(retries, tls_handshakes_cut_short_are_tried_again_and_refusals_are_not)
{
    struct handshake_case {
        const char* name;
        handshake_cut how;
        // How many connections are spoiled before the rest are passed on to the real server: 2
        // lets the third through, 100 is more than the client will try, and 0 passes on every one.
        int cut_connections;
        // Whether the track's connections are cut, rather than the page's.
        bool on_track;
        certificate_terms terms;
        // Empty when the course is saved.
        std::string reason;
        // Connections the cutting server takes, when the row fails.
        int want_connections;
        // How the server of the test's own shakes hands, for refused_by_terms.
        tls_server_terms server_terms = {};
    };
    // Seconds relative to now: valid from two days ago until one day ago, so the dates are what
    // makes verification fail.
    const certificate_terms expired{"IP:127.0.0.1", -2 * 24 * 3600, -24 * 3600};
    // Both versions get a row because the refusal arrives at different points: in TLS 1.2 within
    // the handshake, in TLS 1.3 possibly after the client has finished its side, when it is
    // already sending or reading.
    const tls_server_terms client_certificate_tls13{TLS1_3_VERSION, TLS1_3_VERSION, false, true};
    const tls_server_terms client_certificate_tls12{TLS1_2_VERSION, TLS1_2_VERSION, false, true};
    const tls_server_terms tls10_only{TLS1_VERSION, TLS1_VERSION, true, false};
    const handshake_cut refused = handshake_cut::refused_by_terms;
    const std::vector<handshake_case> cases = {
        {"page: reset after the ClientHello twice", handshake_cut::reset, 2, false, {}, "", 0},
        {"page: closed without an alert twice", handshake_cut::close, 2, false, {}, "", 0},
        {"track: reset after the ClientHello twice", handshake_cut::reset, 2, true, {}, "", 0},
        {"track: closed without an alert twice", handshake_cut::close, 2, true, {}, "", 0},
        {"page: reset every time", handshake_cut::reset, 100, false, {}, "传输中断（已尝试5次）", 5},
        {"page: refused with an alert", handshake_cut::protocol_alert, 100, false, {}, "服务器不支持安全的协议版本", 1},
        {"page: an expired certificate", handshake_cut::reset, 0, false, expired, "证书已过期", 1},
        {"page: a client certificate required, TLS 1.3", refused, 100, false, {}, "服务器要求客户端证书", 1,
         client_certificate_tls13},
        {"page: a client certificate required, TLS 1.2", refused, 100, false, {}, "服务器要求客户端证书", 1,
         client_certificate_tls12},
        {"track: a client certificate required, TLS 1.3", refused, 100, true, {}, "服务器要求客户端证书", 1,
         client_certificate_tls13},
        {"page: a server that speaks TLS 1.0 only", refused, 100, false, {}, "服务器不支持安全的协议版本", 1,
         tls10_only},
    };
    temporary_working_dir working_dir;
    const auto keys = working_dir.path() / "keys";
    fs::create_directory(keys);

    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Every row writes to the same two paths, so this has to come before the servers and the
        // client settings that use the files.
        write_self_signed_certificate(row.terms, keys / "cert.pem", keys / "key.pem");
        loopback_server server(keys / "cert.pem", keys / "key.pem");
        std::atomic<int> accepted{0};
        raw_tcp_server cutting(raw_tcp_server::without_request_head{}, [&](const raw_tcp_server::connection& peer) {
            // The count goes up first, so with `cut_connections` at 2 the first and second
            // connections are cut and the third is relayed untouched to the real server.
            if (++accepted > row.cut_connections)
                peer.relay_to(server.port());
            else if (row.how == handshake_cut::refused_by_terms)
                serve_tls(peer, row.server_terms, keys / "cert.pem", keys / "key.pem",
                          "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
            else
                cut_handshake(peer, row.how);
        });
        const std::string through_cutting = "https://127.0.0.1:" + std::to_string(cutting.port());
        // Just one of the two hosts leads through the cutting server. The other goes straight to
        // the real one, so a track row can read its page undisturbed and its connection count
        // covers the track alone.
        const std::string page_host = row.on_track ? server.address("") : through_cutting;
        const std::string track_host = row.on_track ? through_cutting : server.address("");
        server.answer("/course", make_course_page("secure", page_host + "/js/list.js"));
        server.answer("/js/list.js", make_track_script({{"one", track_host + "/a/one.m4a"}}));
        server.answer("/a/ONE.mp3", "over tls");
        course_settings settings = quick_retries();
        // The self-signed certificate is its own authority, so naming it here lets the client
        // accept it; the expired one is then turned down for its dates and not for an unknown
        // issuer.
        settings.http.extra_ca_file = (keys / "cert.pem").string();

        std::string reason;
        // A page that cannot be read throws, while a failed track is listed in failures(). Both
        // end up in `reason`, so one comparison serves every row, and an empty text means the
        // course was saved.
        try {
            auto the_course = read_course_download(page_host + "/course", settings);
            the_course->run();
            const auto failures = the_course->failures();
            if (!failures.empty())
                reason = failures.front().reason;
        } catch (const std::exception& failure) {
            reason = describe_course_failure(failure);
        }
        EXPECT_EQ(reason, row.reason);
        if (row.reason.empty())
            EXPECT_EQ(read_file_bytes(working_dir.path() / "secure" / "one.mp3"), "over tls");
        else
            EXPECT_EQ(cutting.connections(), row.want_connections);
        // All rows save to the same folder; a file left from an earlier row could otherwise make a
        // later one pass.
        fs::remove_all(working_dir.path() / "secure");
    }
}

} // namespace
