// SPDX-License-Identifier: MIT
#include "content_coding.h"
#include "course_fixture.h"
#include "course_outcome.h"
#include "loopback_server.h"
#include "raw_tcp_server.h"
#include "tls_fixture.h"

#include "engine/errors.h"
#include "engine/run/course_download.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using connection = raw_tcp_server::connection;

// 256 KiB (262144 bytes) serves as the limit for pages and scripts as well as for tracks, so one
// set of answers can break both. Bodies below are sized from it: k_cap bytes must pass, k_cap + 1
// must fail.
constexpr std::uint64_t k_cap = 256 << 10;
// An endless answer stops on its own after this much, so a client that never
// gives up shows as a wrong outcome instead of a hang.
constexpr std::uint64_t k_endless_budget = 64ull << 20;
// A client that stops reading at the cap leaves at most the socket buffers'
// worth beyond it unsent; one that kept reading would take the whole budget.
constexpr std::uint64_t k_sent_bound = 16ull << 20;

// The one-second stall limit has to stay shorter than the pauses the silent and slow answers make
// (2.5 to 30 seconds), or those rows would stop ending in a timeout.
course_settings hostile_settings()
{
    course_settings settings;
    settings.http.connect_timeout_seconds = 5;
    settings.http.stall_timeout_seconds = 1;
    settings.max_text_bytes = k_cap;
    settings.max_track_bytes = k_cap;
    // Each case is about how one request fails; tries again are tested apart.
    settings.retries.max_attempts = 1;
    return settings;
}

// The argument must end with its own CRLF, or the Connection line would run into the last header.
// "Connection: close" also lets a body without a length end where the connection does, which the
// row one byte over the cap relies on.
std::string head(const std::string& status_and_headers)
{
    return "HTTP/1.1 " + status_and_headers + "Connection: close\r\n\r\n";
}

void send_endless_chunks(const connection& peer)
{
    // 4000 is hexadecimal for the 16384 bytes that follow. With its framing a chunk is 6 + 16384 +
    // 2 = 16392 bytes, so the budget runs out after 4095 of them. The zero-length chunk that would
    // end the body is never sent.
    const std::string chunk = "4000\r\n" + std::string(0x4000, 'a') + "\r\n";
    // The send sits in the condition, so a peer that has gone away ends the loop at once and only
    // chunks that went out are counted.
    for (std::uint64_t sent = 0; sent < k_endless_budget && peer.send(chunk); sent += chunk.size()) {
    }
}

// One row of the table both misbehaving-answer tests run through. The name is also used as a track
// title and so as a file name, which means names must stay unique and free of characters a file
// name can't hold.
struct hostile_answer {
    std::string name;
    // Plays the server's side of a connection without looking at the request, so the same row can
    // stand in for a page, a script or a track.
    std::function<void(const connection&)> play;
    std::string reason;
};

// Where the misbehaving answers point when they redirect.
struct redirect_targets {
    std::string local_file;     // a real file on this machine
    int loopback_port;          // a server that would answer a guessed http://
};

// The targets are passed in because a redirect is only a real test when something would answer at
// its far end: a file that exists and a port that is listening.
std::vector<hostile_answer> hostile_answers(const redirect_targets& targets)
{
    const std::string valid_gzip = encode_body("a whole answer\n", content_coding::gzip);
    std::string bad_checksum = valid_gzip;
    // A gzip stream ends with a four-byte CRC and a four-byte length, so this is the first byte of
    // the CRC. The compressed data stays whole and only the check at the end can tell.
    bad_checksum[bad_checksum.size() - 8] ^= 0x5a;
    // Its row announces the encoded size as Content-Length, so the header doesn't tell how much
    // the body unpacks to.
    const std::string bomb = encode_body("", content_coding::gzip, 64ull << 20);
    // The inner lambda holds its own copy of the bytes, since the rows are played after this
    // function has returned.
    auto fixed = [](std::string bytes) { return [bytes](const connection& peer) { peer.send(bytes); }; };
    auto redirect_to = [](std::string location) {
        return [location](const connection& peer) {
            // The zero length makes the redirect a complete answer in itself, so what fails is the
            // following of it and not its transfer.
            peer.send(head("302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n"));
        };
    };
    // Both tests that use the table serve something at /target, so a client that guessed the
    // scheme would leave a request behind there.
    const std::string scheme_less = "127.0.0.1:" + std::to_string(targets.loopback_port) + "/target";

    return {
        {"endless chunked body", [](const connection& peer) {
             peer.send(head("200 OK\r\nTransfer-Encoding: chunked\r\n"));
             send_endless_chunks(peer);
         }, "文件过大"},
        {"length beyond the cap", [](const connection& peer) {
             // 1 GiB is announced but only 4096 bytes are sent, far below the cap, so the refusal
             // has to come from the announced length.
             peer.send(head("200 OK\r\nContent-Length: 1073741824\r\n") + std::string(4096, 'a'));
             // Keeping the connection open separates the outcomes: a client that ignored the
             // length and waited for more would report a timeout or a cut transfer instead of a
             // size.
             peer.hold(std::chrono::seconds(10));
         }, "文件过大"},
        {"one byte over the cap and no more", fixed(head("200 OK\r\n") + std::string(k_cap + 1, 'a')), "文件过大"},
        {"gzip bomb", fixed(head("200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size())
                                 + "\r\n") + bomb), "文件过大"},
        {"endless header lines", [](const connection& peer) {
             // Each line is 10 + 1000 + 2 = 1012 bytes, harmless by itself; only the sum of the
             // lines grows too large.
             const std::string line = "X-Filler: " + std::string(1000, 'h') + "\r\n";
             // The status line is sent without head(), which would add the blank line that ends
             // the headers.
             if (!peer.send("HTTP/1.1 200 OK\r\n"))
                 return;
             for (std::uint64_t sent = 0; sent < k_endless_budget && peer.send(line); sent += line.size()) {
             }
         }, "响应头过大"},
        {"one header line of 150 KiB", fixed(head("200 OK\r\nX-Filler: " + std::string(150 << 10, 'h')
                                                  + "\r\nContent-Length: 4\r\n") + "body"), "响应头过大"},
        {"silent after accepting", [](const connection& peer) { peer.hold(std::chrono::seconds(30)); }, "连接超时"},
        {"one byte now and then", [](const connection& peer) {
             if (!peer.send(head("200 OK\r\nContent-Length: 1000\r\n")))
                 return;
             // At one byte every 2.5 seconds about a dozen of the 1000 bytes can go out before the
             // deadline, so the body can't complete while the client is being tested.
             const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             while (std::chrono::steady_clock::now() < deadline && peer.send("a")
                    && peer.hold(std::chrono::milliseconds(2500))) {
             }
         }, "连接超时"},
        {"closed without an answer", [](const connection&) {}, "传输中断"},
        {"broken gzip", fixed(head("200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 16\r\n")
                              + std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xff\xff\xff\xff\xff\xff", 16)),
         "数据损坏"},
        {"gzip with a wrong checksum", fixed(head("200 OK\r\nContent-Encoding: gzip\r\nContent-Length: "
                                                  + std::to_string(bad_checksum.size()) + "\r\n") + bad_checksum),
         "数据损坏"},
        {"gzip cut short", fixed(head("200 OK\r\nContent-Encoding: gzip\r\nContent-Length: "
                                      + std::to_string(valid_gzip.size() / 2) + "\r\n")
                                 + valid_gzip.substr(0, valid_gzip.size() / 2)), "数据损坏"},
        {"broken deflate", fixed(head("200 OK\r\nContent-Encoding: deflate\r\nContent-Length: 12\r\n")
                                 + "\xff\xff\xff\xff not zlib"), "数据损坏"},
        {"length longer than the body", fixed(head("200 OK\r\nContent-Length: 1000\r\n") + "0123456789"),
         "传输中断"},
        {"chunked body cut before its end", fixed(head("200 OK\r\nTransfer-Encoding: chunked\r\n")
                                                  + "a\r\n0123456789\r\n"), "传输中断"},
        {"reset in the middle of the body", [](const connection& peer) {
             // Both the announced 100000 bytes and the 50000 sent are under the cap, which keeps
             // the size limit out of this row.
             peer.send(head("200 OK\r\nContent-Length: 100000\r\n") + std::string(50000, 'a'));
             peer.reset_on_close();
         }, "传输中断"},
        {"redirect loop", redirect_to("/loop"), "重定向过多"},
        {"redirect to a local file", redirect_to("file://" + targets.local_file), "地址无效"},
        {"redirect to ftp", redirect_to("ftp://127.0.0.1:" + std::to_string(targets.loopback_port) + "/x"),
         "地址无效"},
        // Were "host:port/path" taken as http://host:port/path, the loopback
        // server's /target would be fetched.
        {"redirect without a scheme", redirect_to(scheme_less), "地址无效"},
    };
}

// A real local file that a followed file:// redirect would read: a valid
// course page whose track script lives on the loopback server, so reading it
// would show there as a request.
class local_course_page {
public:
    // The process id in the name keeps test processes running side by side apart. The file goes to
    // the system's temporary directory because the first test expects its working directory to
    // stay empty. The unnamed stream closes at the end of the statement, so the page is complete
    // on disk before anyone reads it.
    explicit local_course_page(const loopback_server& server)
        : path_(std::filesystem::temp_directory_path() / ("local-page-" + std::to_string(::getpid()) + ".html"))
    {
        std::ofstream(path_) << make_course_page("local", server.address(k_script_path));
    }
    ~local_course_page() { std::filesystem::remove(path_); }
    std::string path() const { return path_.string(); }

    // No test registers an answer for this path. The server's record of requests is what the tests
    // look at.
    static constexpr const char* k_script_path = "/js/from-local-file.js";

private:
    std::filesystem::path path_;
};

// Each row is played twice, first as the page and then as the script an honest page names. Both
// are fetched while the course is being read, so the failure must come as an exception from
// read_course_download, before any run().
TEST(hostile_server, a_misbehaving_page_or_script_answer_fails_the_reading)
{
    temporary_working_dir working_dir;
    loopback_server server;
    server.answer("/target", make_course_page("guessed", server.address("/js/list.js")));
    local_course_page local_page(server);

    for (const bool as_script : {false, true}) {
        for (const auto& row : hostile_answers({local_page.path(), server.port()})) {
            SCOPED_TRACE(std::string(as_script ? "script: " : "page: ") + row.name);
            // A server of its own for each row keeps bytes_sent() below to that row alone.
            raw_tcp_server hostile(row.play);
            std::string page_address = hostile.address("/course");
            if (as_script) {
                // Registered anew for each row, because the hostile server's address changes with
                // it.
                server.answer("/course", make_course_page("course", hostile.address("/list.js")));
                page_address = server.address("/course");
            }
            try {
                auto the_course = read_course_download(page_address, hostile_settings());
                ADD_FAILURE() << "reading succeeded";
            } catch (const fetch_error& failure) {
                EXPECT_EQ(failure.reason(), row.reason) << failure.what();
            } catch (const std::exception& failure) {
                // Catching other exceptions here marks the row as failed and lets the remaining
                // rows run, where an escaping one would end the test.
                ADD_FAILURE() << "not a failed fetch: " << failure.what();
            }
            EXPECT_LT(hostile.bytes_sent(), k_sent_bound);
        }
    }
    EXPECT_FALSE(server.was_requested(local_course_page::k_script_path));
    EXPECT_FALSE(server.was_requested("/target"));
    // A course that can't be read must not leave even an empty folder behind.
    EXPECT_TRUE(std::filesystem::is_empty(working_dir.path()));
}

// Page and script are honest here, so reading succeeds and the bad answers are met only in run(),
// which must record them and carry on. All rows go into one course, which shows that a failure
// doesn't spread to its neighbours.
TEST(hostile_server, a_misbehaving_track_answer_fails_that_track_alone_and_appends_nothing)
{
    temporary_working_dir working_dir;
    loopback_server server;
    local_course_page local_page(server);
    server.answer("/target", "guessed");
    const auto rows = hostile_answers({local_page.path(), server.port()});

    // Held by pointer so that a growing vector moves the pointers and not the running servers.
    // They must live until run() has returned.
    std::vector<std::unique_ptr<raw_tcp_server>> hostile;
    std::vector<std::pair<std::string, std::string>> tracks;
    for (const auto& row : rows) {
        hostile.push_back(std::make_unique<raw_tcp_server>(row.play));
        tracks.push_back({row.name, hostile.back()->address("/track.m4a")});
    }
    const std::string at_cap(k_cap, 'c');
    // The script lists /good/first.m4a while the answer sits at /good/FIRST.mp3: the downloader
    // asks for the name in upper case with the ending .mp3.
    server.answer("/good/FIRST.mp3", "first body");
    server.answer("/good/AT-CAP.mp3", at_cap);
    // Good tracks go before and after the failing ones. From here on tracks is shifted by one
    // against rows, while hostile keeps the order of rows, so the checks below index hostile and
    // look files up by name.
    tracks.insert(tracks.begin(), {"first", server.address("/good/first.m4a")});
    tracks.push_back({"at the cap", server.address("/good/at-cap.m4a")});
    // An existing file a failing track must leave exactly as it was.
    std::filesystem::create_directory(working_dir.path() / "course");
    // The name must match the row "redirect loop" in the table, and the check in the loop below
    // makes the same exception for it.
    std::ofstream(working_dir.path() / "course" / "redirect loop.mp3") << "earlier";
    server.answer("/course", make_course_page("course", server.address("/js/list.js")));
    server.answer("/js/list.js", make_track_script(tracks));

    auto the_course = read_course_download(server.address("/course"), hostile_settings());
    the_course->run();

    const auto reasons = failure_reasons(*the_course);
    const auto files = folder_files(working_dir.path() / "course");
    EXPECT_EQ(reasons.size(), rows.size());
    // The three are "first.mp3", "at the cap.mp3" and "redirect loop.mp3".
    EXPECT_EQ(files.size(), 3u) << "the saved tracks and the earlier file only: no empty file, no leftover spool";
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const std::string name = rows[i].name + ".mp3";
        // "saved" stands in when no failure was recorded, so a track that wrongly succeeded shows
        // in the message instead of making at() throw.
        EXPECT_EQ(reasons.count(name) ? reasons.at(name) : "saved", rows[i].reason);
        EXPECT_EQ(files.count(name) ? files.at(name) : "missing", name == "redirect loop.mp3" ? "earlier" : "missing");
        EXPECT_LT(hostile[i]->bytes_sent(), k_sent_bound);
    }
    EXPECT_EQ(files.at("first.mp3"), "first body");
    EXPECT_EQ(files.at("at the cap.mp3"), at_cap);
    EXPECT_FALSE(server.was_requested(local_course_page::k_script_path));
    EXPECT_FALSE(server.was_requested("/target"));
}

TEST(hostile_server, an_address_that_is_not_http_is_refused_before_anything_is_read)
{
    temporary_working_dir working_dir;
    loopback_server server;
    server.answer("/course", make_course_page("course", server.address("/js/list.js")));
    server.answer("/js/list.js", make_track_script({}));
    local_course_page local_page(server);
    const std::string host = "127.0.0.1:" + std::to_string(server.port());

    // Apart from the local file, the addresses come close to the course this server really offers.
    // A client that supplied a scheme, a host or trimmed the space would therefore get an answer,
    // and the request would show below.
    const std::vector<std::string> addresses = {"file://" + local_page.path(), "FILE://" + local_page.path(),
                                      "ftp://" + host + "/course", host + "/course", "//" + host + "/course",
                                      "/course", " " + server.address("/course")};
    for (const auto& address : addresses) {
        SCOPED_TRACE(address);
        try {
            auto the_course = read_course_download(address, hostile_settings());
            ADD_FAILURE() << "reading succeeded";
        } catch (const fetch_error& failure) {
            EXPECT_EQ(failure.reason(), "地址无效") << failure.what();
        }
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(hostile_server, a_certificate_that_does_not_verify_fails_the_fetch)
{
    struct certificate_case {
        const char* name;
        certificate_terms terms;
        // The file named as trusted: the server's own certificate, another
        // one of the same name, or none (the system's authorities).
        const char* trusted_file;
        const char* reason;  // empty: the whole course downloads
    };
    // The numbers in the terms are seconds from now: the expired certificate ran from 172800
    // seconds ago to 86400 seconds ago, and the one not yet valid starts in 86400 seconds.
    const certificate_case cases[] = {
        {"self-signed, not trusted", {}, "", "证书不受信任"},
        {"trusted", {}, "cert.pem", ""},
        {"trusted, for another host", {"DNS:course.example"}, "cert.pem", "证书与服务器名称不符"},
        {"trusted, expired", {"IP:127.0.0.1", -2 * 24 * 3600, -24 * 3600}, "cert.pem", "证书已过期"},
        {"trusted, not yet valid", {"IP:127.0.0.1", 24 * 3600, 2 * 24 * 3600}, "cert.pem", "证书尚未生效"},
        {"another certificate trusted in its place", {}, "other.pem", "证书不受信任"},
    };
    temporary_working_dir working_dir;
    const auto keys = working_dir.path() / "keys";
    std::filesystem::create_directory(keys);
    // Made from the same default terms as the server's own certificate but in a separate call, so
    // the last row shows that a matching name doesn't make a certificate trusted.
    write_self_signed_certificate({}, keys / "other.pem", keys / "other-key.pem");

    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Written before the server is started with these paths, and again for each row. The same
        // cert.pem is what the client is told to trust in the rows that name it.
        write_self_signed_certificate(row.terms, keys / "cert.pem", keys / "key.pem");
        loopback_server server(keys / "cert.pem", keys / "key.pem");
        server.answer("/course", make_course_page("secure", server.address("/js/list.js")));
        server.answer("/js/list.js", make_track_script({{"one", server.address("/a/one.m4a")}}));
        server.answer("/a/ONE.mp3", "over tls");
        course_settings settings = hostile_settings();
        if (*row.trusted_file)
            settings.http.extra_ca_file = (keys / row.trusted_file).string();

        if (*row.reason) {
            try {
                auto the_course = read_course_download(server.address("/course"), settings);
                ADD_FAILURE() << "reading succeeded";
            } catch (const fetch_error& failure) {
                EXPECT_EQ(failure.reason(), row.reason) << failure.what();
            }
            // Verification belongs to the TLS handshake, which comes before HTTP, so a refused
            // certificate means the server sees no request.
            EXPECT_TRUE(server.requests().empty());
            continue;
        }
        auto the_course = read_course_download(server.address("/course"), settings);
        the_course->run();
        EXPECT_TRUE(the_course->failures().empty());
        EXPECT_EQ(read_file_bytes(working_dir.path() / "secure" / "one.mp3"), "over tls");
    }
}

// Browsers follow up to 20 redirects in a row, for the page as for a track;
// the 21st fails.
TEST(hostile_server, twenty_redirects_in_a_row_are_followed_and_a_twenty_first_is_not)
{
    // Only one of the two chains is used in a row; the other fetch starts at hop 0 and isn't
    // redirected.
    struct redirect_case {
        bool on_track;
        int redirects;
        const char* reason;  // empty: the track is saved
    };
    const redirect_case cases[] = {
        {false, 20, ""}, {false, 21, "重定向过多"}, {true, 20, ""}, {true, 21, "重定向过多"},
    };
    temporary_working_dir working_dir;
    loopback_server server;
    // /p/n and /t/n.mp3 send on to n - 1; /p/0 is the page, /t/0.mp3 the track.
    for (int hop = 1; hop <= 21; ++hop) {
        for (const std::string& prefix : {"/p/", "/t/"}) {
            const std::string suffix = prefix == "/t/" ? ".mp3" : "";
            // The target is computed now and captured by value, as hop and prefix are gone when
            // the request comes. /t/21.mp3 leads to /t/20.mp3 and so on, so starting at n takes
            // exactly n redirects to reach 0.
            server.answer_with(prefix + std::to_string(hop) + suffix,
                               [next = prefix + std::to_string(hop - 1) + suffix](const httplib::Request&,
                                                                                  httplib::Response& response) {
                                   response.status = 302;
                                   response.set_header("Location", next);
                               });
        }
    }
    server.answer("/p/0", make_course_page("course", server.address("/js/list.js")));
    server.answer("/t/0.mp3", "after the hops");

    for (const auto& row : cases) {
        const std::string hops = std::to_string(row.redirects);
        SCOPED_TRACE((row.on_track ? "track: " : "page: ") + hops);
        // Replaces the script of the row before. A track row with 21 redirects lists /t/21.m4a,
        // which is fetched as /t/21.mp3.
        server.answer("/js/list.js",
                      make_track_script({{"one", server.address("/t/" + (row.on_track ? hops : "0") + ".m4a")}}));
        // Gathers both ways of failing: a page that can't be reached throws, while a failed track
        // is only listed after run(). It stays empty on success.
        std::string reason;
        try {
            auto the_course = read_course_download(server.address("/p/" + (row.on_track ? "0" : hops)), hostile_settings());
            the_course->run();
            const auto reasons = failure_reasons(*the_course);
            reason = reasons.count("one.mp3") ? reasons.at("one.mp3") : "";
        } catch (const fetch_error& failure) {
            reason = failure.reason();
        }
        EXPECT_EQ(reason, row.reason);
        EXPECT_EQ(read_file_bytes(working_dir.path() / "course" / "one.mp3"), *row.reason ? "" : "after the hops");
        // Without this the next row would find the file already there, and a download adds its
        // body to an existing track file.
        std::filesystem::remove_all(working_dir.path() / "course");
    }
}

// The working directory sits two levels down in a tree of its own, so a name
// that climbed out of the course folder, or out of the working directory,
// would still land where the scan below sees it.
class nested_working_dir {
public:
    // root_ is built before this body runs, so its directory exists by now. From the course folder
    // "../../x" would land in up, and from the working directory in the root, both within the
    // scanned tree.
    nested_working_dir()
    {
        std::filesystem::create_directories(root_.path() / "up" / "work");
        std::filesystem::current_path(root_.path() / "up" / "work");
    }
    const std::filesystem::path& root() const { return root_.path(); }
    std::filesystem::path work() const { return root_.path() / "up" / "work"; }

private:
    temporary_working_dir root_;
};

TEST(hostile_server, track_titles_built_to_escape_stay_inside_the_course_folder)
{
    nested_working_dir dirs;
    // Lies inside the scanned root, so a title taken as an absolute path would show up in the tree
    // as an extra entry.
    const std::string absolute = dirs.root().string() + "/absolute";
    std::string absolute_as_name = absolute + ".mp3";
    std::replace(absolute_as_name.begin(), absolute_as_name.end(), '/', '_');
    // 251 characters and ".mp3" make 255, the usual limit for one file name, so this title must be
    // kept uncut.
    const std::string longest_name(255 - 4, 'm');
    struct title_case {
        std::string as_written;
        std::string file_name;  // empty: the track must fail
    };
    // The order matters: ".." is the third row and becomes 第3首, "'.'" the fourth and becomes 第4首,
    // so a row put ahead of them changes both. The title with the NUL gives its length, 9, because
    // a plain literal would end at the NUL. The 300-character title keeps 242 characters, then 9
    // for the mark and 4 for ".mp3", again 255.
    const std::vector<title_case> cases = {
        {"../../x", ".._.._x.mp3"},
        {"/etc/passwd", "_etc_passwd.mp3"},
        // A name by its place in the list, never a hidden "..mp3".
        {"..", "第3首.mp3"},
        {"'.'", "第4首.mp3"},
        {"a\\..\\b", "a_.._b.mp3"},
        {"..\\..\\..\\y", ".._.._.._y.mp3"},
        {absolute, absolute_as_name},
        {longest_name, longest_name + ".mp3"},
        {std::string("nul\0/../x", 9), ""},
        // Too long for one name: cut to the limit, with the mark of the whole
        // title that a second download finds it by again, ".mp3" kept.
        {std::string(300, 'n'), std::string(255 - 4 - 9, 'n') + "~088f4495.mp3"},
    };

    loopback_server server;
    std::vector<std::pair<std::string, std::string>> tracks;
    for (size_t i = 0; i < cases.size(); ++i) {
        tracks.push_back({cases[i].as_written, server.address("/t/" + std::to_string(i) + ".m4a")});
        // The body carries the row's number, so two tracks saved under each other's names would be
        // noticed.
        server.answer("/t/" + std::to_string(i) + ".mp3", "body " + std::to_string(i));
    }
    server.answer("/course", make_course_page("course", server.address("/js/list.js")));
    server.answer("/js/list.js", make_track_script(tracks));

    auto the_course = read_course_download(server.address("/course"));
    // Stops the test if a title was dropped while reading, since names by place and body numbers
    // would then no longer line up with the rows.
    ASSERT_EQ(the_course->track_count(), cases.size());
    the_course->run();

    const auto reasons = failure_reasons(*the_course);
    const auto files = folder_files(dirs.work() / "course");
    std::set<std::string> expected_tree = {"up", "up/work", "up/work/course"};
    size_t expected_failures = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        if (cases[i].file_name.empty()) {
            ++expected_failures;
            continue;
        }
        expected_tree.insert("up/work/course/" + cases[i].file_name);
        const auto found = files.find(cases[i].file_name);
        EXPECT_EQ(found == files.end() ? "missing" : found->second, "body " + std::to_string(i));
    }
    EXPECT_EQ(reasons.size(), expected_failures);
    for (const auto& [name, reason] : reasons)
        EXPECT_EQ(reason, "无法创建文件") << name;
    // Comparing the whole tree, and not just the course folder, catches a file written anywhere
    // else under the root.
    EXPECT_EQ(tree_entries(dirs.root()), expected_tree);
}

TEST(hostile_server, page_titles_built_to_escape_name_one_folder_in_the_working_dir)
{
    struct title_case {
        std::string title;
        std::string folder;  // empty: making the folder must fail
    };
    // Dot names and blank titles fall back to 未命名课程, as a folder has no place in a list to be
    // named by. The 300-character title is cut to a plain 255, without the mark a long track title
    // gets.
    const std::vector<title_case> cases = {
        {"../../x", ".._.._x"}, {"..", "未命名课程"},   {".", "未命名课程"},
        // Written over indented lines: named as a browser shows it.
        {"\n    名字课程 - 某网站\n  ", "名字课程 - 某网站"}, {" \n\t ", "未命名课程"},
        {"/etc", "_etc"},       {"a\\..\\b", "a_.._b"}, {std::string(300, 'p'), std::string(255, 'p')},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.title);
        // A fresh tree for each row, because several rows end in the same folder name and would
        // otherwise mix.
        nested_working_dir dirs;
        loopback_server server;
        server.answer("/course", make_course_page(row.title, server.address("/js/list.js")));
        server.answer("/js/list.js", make_track_script({{"one", server.address("/a/one.m4a")}}));
        server.answer("/a/ONE.mp3", "one");

        auto the_course = read_course_download(server.address("/course"));
        if (row.folder.empty()) {
            EXPECT_THROW(the_course->run(), disk_error);
            EXPECT_EQ(tree_entries(dirs.root()), (std::set<std::string>{"up", "up/work"}));
        } else {
            the_course->run();
            EXPECT_TRUE(the_course->failures().empty());
            const std::string folder = "up/work/" + row.folder;
            // The track inside the folder shows that the cleaned name was used for saving too, and
            // the exact comparison leaves no room for a second folder.
            EXPECT_EQ(tree_entries(dirs.root()),
                      (std::set<std::string>{"up", "up/work", folder, folder + "/one.mp3"}));
        }
    }
}

} // namespace
