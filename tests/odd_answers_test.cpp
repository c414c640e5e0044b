// SPDX-License-Identifier: MIT
// Answers shaped as servers on the open web shape them: content codings that
// mean none, codings nobody asked for, web pages and empty bodies where a
// track should be, a 206 that carries the whole body. A track is saved as
// a careful downloader would save it, or fails with a reason that says why.

#include "content_coding.h"
#include "course_fixture.h"
#include "course_outcome.h"
#include "loopback_server.h"
#include "quick_retries.h"
#include "raw_tcp_server.h"

#include "engine/run/course_download.h"
#include "engine/course_failure.h"
#include "engine/errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An answer of `status_line` with `header_lines` and `body`, its length named.
std::string whole_answer(const std::string& status_line, const std::string& header_lines, const std::string& body)
{
    // The length follows `header_lines` directly, so each line passed in must end with its own
    // CRLF; an empty string adds no header. The length is the size of the body as sent, after any
    // content coding.
    return "HTTP/1.1 " + status_line + "\r\n" + header_lines + "Content-Length: " + std::to_string(body.size())
           + "\r\nConnection: close\r\n\r\n" + body;
}

// A row's position in the table ties everything together: row 3 is asked for under /t/3, sends the
// answer of `cases[3]` and is saved as row3.mp3. `name` only labels a failed check.
struct answer_case {
    const char* name;
    // The bytes the server sends.
    std::string answer;
    // The track file's bytes when saved; empty when the track fails.
    std::string saved;
    // The failure reason; empty when the track is saved.
    std::string reason;
};

// Serves each row's answer to the track at /t/<row>.mp3 and downloads one
// course of them all.
void check_track_answers(const std::vector<answer_case>& cases)
{
    // The handler reads `cases` by reference while downloads run, so the table must outlive this
    // server and stay unchanged. Repeated requests for a row get the same bytes, so a retry cannot
    // mend a bad answer.
    raw_tcp_server tracks_server([&cases](const raw_tcp_server::connection& peer) {
        const std::string& head = peer.request_head();
        // Skips the four characters of "GET " and stops at the blank before the HTTP version. From
        // "/t/12.mp3", `substr(3)` leaves "12.mp3", and `stoul` reads 12 and stops at the dot,
        // whatever the extension.
        const std::string path = head.substr(4, head.find(' ', 4) - 4);
        const std::size_t row = std::stoul(path.substr(3));
        if (row < cases.size())
            peer.send(cases[row].answer);
    });
    temporary_working_dir working_dir;
    loopback_server server;
    std::vector<std::pair<std::string, std::string>> script;
    for (std::size_t row = 0; row < cases.size(); ++row)
        script.push_back({"row" + std::to_string(row), tracks_server.address("/t/" + std::to_string(row) + ".m4a")});
    // The page and its script come from an ordinary server, so only the track downloads meet the
    // odd answers.
    server.answer("/course", make_course_page("odd", server.address("/list.js")));
    server.answer("/list.js", make_track_script(script));

    auto the_course = read_course_download(server.address("/course"), quick_retries());
    the_course->run();

    const auto reasons = failure_reasons(*the_course);
    for (std::size_t row = 0; row < cases.size(); ++row) {
        SCOPED_TRACE(cases[row].name);
        const std::string name = "row" + std::to_string(row) + ".mp3";
        // A file without a failure counts as an empty reason, so this catches both a track that
        // failed unexpectedly and one that was saved when it should have failed.
        EXPECT_EQ(reasons.count(name) ? reasons.at(name) : "", cases[row].reason);
        if (cases[row].reason.empty())
            EXPECT_EQ(read_file_bytes(working_dir.path() / "odd" / name), cases[row].saved);
    }
}

// The length is given because the body holds zero bytes, at which a plain C string would end. The
// 22 bytes are the 21 written out and the literal's closing zero.
const std::string k_track = std::string("ID3\x04\x00 an mp3 body \x00\xff\xfb", 22);

TEST(odd_answers, content_codings_that_mean_none_are_none_and_unknown_ones_are_saved_as_sent)
{
    const std::string gzipped = encode_body(k_track, content_coding::gzip);
    const std::string sent_as_br = "\x1b\x15\x00 not really brotli";
    // The coding goes into the header untouched, so the blanks and capitals of "  NONE " reach the
    // client.
    const auto coded = [](const std::string& coding, const std::string& body) {
        return whole_answer("200 OK", "Content-Type: audio/mpeg\r\nContent-Encoding: " + coding + "\r\n", body);
    };
    // The two gzip rows differ in the body alone: real gzip data is saved decoded, while plain
    // bytes labelled gzip fail as damaged.
    check_track_answers({
        {"none", coded("none", k_track), k_track, ""},
        {"binary", coded("binary", k_track), k_track, ""},
        {"utf-8", coded("utf-8", k_track), k_track, ""},
        {"identity", coded("identity", k_track), k_track, ""},
        {"upper case, blanks around", coded("  NONE ", k_track), k_track, ""},
        {"gzip, though not asked for", coded("gzip", gzipped), k_track, ""},
        {"br, not asked for: saved as sent", coded("br", sent_as_br), sent_as_br, ""},
        {"a name of its own: saved as sent", coded("x-custom", k_track), k_track, ""},
        {"gzip that is not gzip", coded("gzip", k_track), "", "数据损坏"},
    });
}

// Unlike a track, which is saved as sent, a page in an unknown coding fails the whole course.
TEST(odd_answers, a_page_with_a_coding_that_means_none_is_read_and_an_unknown_one_fails)
{
    struct page_case {
        std::string coding;
        std::string reason;  // empty: the course is read
    };
    const std::vector<page_case> cases = {
        {"none", ""}, {"binary", ""}, {"utf-8", ""}, {"Identity", ""}, {"br", "数据损坏"}, {"x-custom", "数据损坏"},
    };
    // The script is the same for every row, so only the page's coding can change the outcome. The
    // course is read but never run, so the track address needs no answer.
    loopback_server server;
    server.answer("/list.js", make_track_script({{"one", server.address("/a/one.m4a")}}));
    const std::string page = make_course_page("page", server.address("/list.js"));
    for (const auto& row : cases) {
        SCOPED_TRACE(row.coding);
        raw_tcp_server page_server(
            whole_answer("200 OK", "Content-Type: text/html\r\nContent-Encoding: " + row.coding + "\r\n", page));
        // Stays empty unless reading throws, which is how a row that expects success passes.
        std::string reason;
        try {
            auto the_course = read_course_download(page_server.address("/course"), quick_retries());
            EXPECT_EQ(the_course->track_count(), 1u);
        } catch (const std::exception& failure) {
            reason = describe_course_failure(failure);
        }
        EXPECT_EQ(reason, row.reason);
    }
}

TEST(odd_answers, a_web_page_or_an_empty_body_is_no_track_and_a_whole_206_is_one)
{
    const std::string size = std::to_string(k_track.size());
    // Content-Range names the last byte, not the count: the whole 22-byte body is "bytes 0-21/22".
    // The half answer sends 10 bytes with a matching Content-Length, so only its range, "0-9/22",
    // shows that 12 are missing.
    check_track_answers({
        {"a login page served with 200", whole_answer("200 OK", "Content-Type: text/html\r\n", "<html>请登录</html>"),
         "", "不是音频文件（网页）"},
        {"a portal page, type in capitals with a charset",
         whole_answer("200 OK", "Content-Type: TEXT/HTML; charset=utf-8\r\n", "<html>portal</html>"), "",
         "不是音频文件（网页）"},
        {"204", "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", "", "空文件"},
        {"200 of 0 bytes", whole_answer("200 OK", "Content-Type: audio/mpeg\r\n", ""), "", "空文件"},
        {"200 of 0 bytes, chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n0\r\n\r\n", "", "空文件"},
        {"audio", whole_answer("200 OK", "Content-Type: audio/mpeg\r\n", k_track), k_track, ""},
        {"no type", whole_answer("200 OK", "", k_track), k_track, ""},
        {"another type", whole_answer("200 OK", "Content-Type: application/octet-stream\r\n", k_track), k_track, ""},
        {"plain text", whole_answer("200 OK", "Content-Type: text/plain\r\n", k_track), k_track, ""},
        {"a 206 of the whole body",
         whole_answer("206 Partial Content",
                      "Content-Type: audio/mpeg\r\nContent-Range: bytes 0-" + std::to_string(k_track.size() - 1) + "/"
                          + size + "\r\n",
                      k_track),
         k_track, ""},
        {"a 206 of the first half",
         whole_answer("206 Partial Content", "Content-Range: bytes 0-9/" + size + "\r\n", k_track.substr(0, 10)), "",
         "传输中断（已尝试5次）"},
    });
}

} // namespace
