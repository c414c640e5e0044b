// SPDX-License-Identifier: MIT
#include "content_coding.h"
#include "course_fixture.h"
#include "course_outcome.h"
#include "half_hanging_course.h"
#include "loopback_server.h"
#include "quick_retries.h"
#include "wait_for.h"

#include "engine/errors.h"
#include "engine/run/course_download.h"
#include "engine/course/header_sets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs whole course downloads against a local test server and checks three things: the bytes and
// names left on disk, the requests the server saw, and the counts and failures the course reports.
// A test first makes its temporary working directory, since courses without a base folder land
// there, then registers answers, reads the course with read_course_download and calls run().
// Reading asks for the page and the track script; run() makes the folder and fetches the tracks,
// and returns when they have ended. Tests that must act in the middle of a run hold the answers
// back and put run() on a second thread, which is joined before the results are checked.
std::set<std::string> folder_entries(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The paths of the track requests, in the order they arrived.
std::vector<std::string> track_paths(const loopback_server& server)
{
    // The test courses keep their tracks under /t/, so this prefix check leaves out the requests
    // for the course page and its script. Repeated requests stay in the list, so its size counts
    // tries as well as tracks.
    std::vector<std::string> paths;
    for (const auto& path : server.requested_paths())
        if (path.rfind("/t/", 0) == 0)
            paths.push_back(path);
    return paths;
}

// Every byte value, so a body that is changed on its way to disk shows.
std::string binary_body(char tag)
{
    // The tag comes first and again 65536 times at the end, so bodies of different tracks differ:
    // 1 + 256 + 65536 = 65793 bytes. The byte values in between include zero, both line-end
    // characters and bytes that are not valid UTF-8.
    std::string body(1, tag);
    for (int i = 0; i < 256; ++i)
        body.push_back(static_cast<char>(i));
    return body + std::string(1 << 16, tag);
}

// Larger than what a transfer keeps in memory, so it goes through a spool file.
std::string large_binary_body(char tag)
{
    std::string body;
    // Whole bodies are added until 3 MiB (3145728 bytes) is reached: 47 of them make 3092271
    // bytes, so a 48th is added and the result is 3158064 bytes.
    while (body.size() < (3u << 20))
        body += binary_body(tag);
    return body;
}

// The titles cover the cleaning of names: enclosing single quotes are dropped, double quotes stay,
// and a slash becomes an underscore. The answers cover the ways a body can arrive: plain, gzip,
// deflate, and too large for memory.
TEST(download_run, saves_every_track_under_the_page_title)
{
    temporary_working_dir working_dir;
    loopback_server server;
    const std::string course_address = serve_course(server, "中文/课程",
                                                    {{"第一课", "/t/A.m4a"},
                                                     {"'引号'", "/t/B.m4a"},
                                                     {"\"双引号\"", "/t/C.m4a"},
                                                     {"上/下", "/t/D.m4a"},
                                                     {"'gzip'", "/t/E.m4a"},
                                                     {"'deflate'", "/t/F.m4a"},
                                                     {"大文件", "/t/G.m4a"}});
    // The script lists .m4a addresses, but the answers are registered under .mp3, because that is
    // what the download asks for. An answer registered under the listed name would not be found.
    server.answer("/t/A.mp3", binary_body('a'), 200, "audio/mpeg");
    server.answer("/t/B.mp3", binary_body('b'), 200, "audio/mpeg");
    server.answer("/t/C.mp3", binary_body('c'), 200, "audio/mpeg");
    server.answer("/t/D.mp3", binary_body('d'), 200, "audio/mpeg");
    // These two bodies travel compressed, yet the files are compared with the plain bytes further
    // down, so the download has to decode them before they reach the disk.
    server.answer_encoded("/t/E.mp3", encode_body(binary_body('e'), content_coding::gzip), "gzip");
    server.answer_encoded("/t/F.mp3", encode_body(binary_body('f'), content_coding::deflate), "deflate");
    server.answer("/t/G.mp3", large_binary_body('g'), 200, "audio/mpeg");

    auto the_course = read_course_download(course_address);
    // The count is known from the reading alone, before run() has fetched anything.
    ASSERT_EQ(the_course->track_count(), 7u);
    the_course->run();

    // One folder, the slash of the page title kept from making a subfolder.
    EXPECT_EQ(folder_entries(working_dir.path()), (std::set<std::string>{"中文_课程"}));
    const fs::path folder = working_dir.path() / "中文_课程";
    EXPECT_EQ(the_course->folder(), working_dir.path().string() + "/中文_课程");
    // Comparing the whole set of names also catches a spool or temporary file left behind, which
    // checks of the single files would miss.
    EXPECT_EQ(folder_entries(folder), (std::set<std::string>{"第一课.mp3", "引号.mp3", "\"双引号\".mp3",
                                                             "上_下.mp3", "gzip.mp3", "deflate.mp3",
                                                             "大文件.mp3"}));
    EXPECT_EQ(read_file_bytes(folder / "第一课.mp3"), binary_body('a'));
    EXPECT_EQ(read_file_bytes(folder / "引号.mp3"), binary_body('b'));
    EXPECT_EQ(read_file_bytes(folder / "\"双引号\".mp3"), binary_body('c'));
    EXPECT_EQ(read_file_bytes(folder / "上_下.mp3"), binary_body('d'));
    EXPECT_EQ(read_file_bytes(folder / "gzip.mp3"), binary_body('e'));
    EXPECT_EQ(read_file_bytes(folder / "deflate.mp3"), binary_body('f'));
    EXPECT_EQ(read_file_bytes(folder / "大文件.mp3"), large_binary_body('g'));
    EXPECT_TRUE(the_course->failures().empty());
}

TEST(download_run, track_requests_carry_the_download_headers)
{
    temporary_working_dir working_dir;
    loopback_server server;
    // The requested path differs from the listed one in its last part only: "c d.m4a" is asked for
    // as "C D.mp3", while the folder "a b" keeps its lower case. The second track shows that a
    // name without Latin letters passes unchanged.
    serve_course(server, "课程", {{"一", "/t/a b/c d.m4a"}, {"二", "/t/二.m4a"}});
    server.answer("/t/a b/C D.mp3", "one");
    server.answer("/t/二.mp3", "two");
    // The Referer is the address exactly as entered, query and all.
    const std::string entered = server.address("/course/1?id=7&from=list");

    auto the_course = read_course_download(entered);
    the_course->run();
    EXPECT_EQ(read_file_bytes(working_dir.path() / "课程" / "一.mp3"), "one");
    EXPECT_EQ(read_file_bytes(working_dir.path() / "课程" / "二.mp3"), "two");

    const auto requests = server.requests();
    // One request for the page, one for the script and one for each of the two tracks.
    ASSERT_EQ(requests.size(), 4u);
    // A multiset keeps duplicates, so a track asked for twice would fail the comparison at the
    // end.
    std::multiset<std::string> tracks_requested;
    for (const auto& request : requests) {
        SCOPED_TRACE(request.path);
        ASSERT_EQ(request.headers.count("Host"), 1u);
        // The requests go to the loopback server but must still name the course site as their
        // host.
        EXPECT_EQ(request.headers.find("Host")->second, k_course_site_host);
        if (request.path.rfind("/t/", 0) == 0) {
            tracks_requested.insert(request.path);
            // The whole set of header lines is compared, so a header too many fails as surely as a
            // missing one. The first argument is the expected coding preference: tracks ask for an
            // uncompressed body.
            EXPECT_EQ(sent_header_lines(request), expected_header_lines("identity;q=1, *;q=0", entered));
        } else {
            // Only track requests carry a Referer; the page and the script are asked for without
            // one.
            EXPECT_EQ(request.headers.count("Referer"), 0u);
        }
    }
    EXPECT_EQ(tracks_requested, (std::multiset<std::string>{"/t/a b/C D.mp3", "/t/二.mp3"}));
    EXPECT_TRUE(the_course->failures().empty());
}

// Track answers that wait until the test lets them go: one per permit, or all
// once `open` is set. Every wait ends by a deadline or when the server stops.
class track_gate {
public:
    // The handler keeps a pointer to this gate, so the gate has to outlive the requests answered
    // through it. The body is moved into the handler, which gives each registered path its own.
    loopback_server::handler answer(std::string body)
    {
        return [this, body = std::move(body)](const httplib::Request&, httplib::Response& response) {
            // The condition has a side effect: the check that succeeds also uses up the permit.
            // The permit is tried before the stop is looked at. The body is sent however the wait
            // ends, so a deadline that runs out looks to the client like a late but normal answer.
            wait_for([this] { return take_permit() || server_stopping_(); }, std::chrono::seconds(30));
            response.set_content(body, "audio/mpeg");
        };
    }

    // Call this before any gated request can arrive: handlers read the function without a lock. It
    // holds a reference to the server, which must therefore live as long as the gate is in use.
    void watch(const loopback_server& server)
    {
        server_stopping_ = [&server] { return server.stopping(); };
    }
    // Permits add up and are kept until used, so one given before any answer is waiting is not
    // lost.
    void let_one_go() { ++permits_; }
    // There is no way back: once open, later answers pass at once too, without using permits.
    void open() { open_ = true; }

private:
    bool take_permit()
    {
        if (open_)
            return true;
        // One permit must release exactly one answer, though several handlers check at the same
        // time. Say one permit is left and two handlers both read 1: the first swaps it to 0, the
        // exchange of the second fails and reloads 0 into `available`, so its loop ends and it
        // goes on waiting. The weak exchange may also fail without cause, and the loop covers that
        // as well.
        int available = permits_.load();
        while (available > 0)
            if (permits_.compare_exchange_weak(available, available - 1))
                return true;
        return false;
    }

    std::atomic<int> permits_{0};
    std::atomic<bool> open_{false};
    // Until watch() is called no server counts as stopping, so the function can be called from the
    // start.
    std::function<bool()> server_stopping_ = [] { return false; };
};

std::string track_title(int i) { return "第" + std::to_string(i) + "课"; }
// This is the path as requested, not as listed: track 3 stands in the script as /t/T3.m4a and is
// asked for as /t/T3.mp3.
std::string track_path(int i) { return "/t/T" + std::to_string(i) + ".mp3"; }

// Runs a course of `count` gated tracks on a thread of its own.
struct gated_course {
    // The course is read on the calling thread and only run() goes to the runner. Once the
    // constructor returns, the page and script requests are over and new requests come from tracks
    // alone.
    gated_course(loopback_server& server, track_gate& gate, int count) : gate(gate)
    {
        gate.watch(server);
        std::vector<std::pair<std::string, std::string>> tracks;
        for (int i = 1; i <= count; ++i) {
            tracks.emplace_back(track_title(i), "/t/T" + std::to_string(i) + ".m4a");
            server.answer_with(track_path(i), gate.answer("body " + std::to_string(i)));
        }
        the_course = read_course_download(serve_course(server, "慢课程", tracks));
        // The thread holds its own shared pointer, so the course stays alive for as long as run()
        // is going.
        runner = std::thread([running = the_course] { running->run(); });
    }
    // The gate has to open before the join, or the join would sit out the deadlines of the held
    // answers. This also cleans up when a failed ASSERT leaves a test early: destroying a thread
    // that is still joinable would end the whole test program. Tests that have joined the runner
    // themselves are covered by the check.
    ~gated_course()
    {
        gate.open();
        if (runner.joinable())
            runner.join();
    }

    // Only a reference, used again in the destructor, so a test must declare its gate before its
    // gated course.
    track_gate& gate;
    std::shared_ptr<course_download> the_course;
    std::thread runner;
};

TEST(download_run, keeps_exactly_ten_tracks_in_flight)
{
    temporary_working_dir working_dir;
    loopback_server server;
    track_gate gate;
    gated_course job(server, gate, 15);

    // The check is for at least ten, so that a run with too many transfers does not time out here
    // but fails at the next check, which looks for an eleventh.
    EXPECT_TRUE(wait_for([&] { return server.in_flight() >= 10; }));
    // Give an eleventh transfer, if there were one, time to show itself.
    EXPECT_FALSE(wait_for([&] { return server.in_flight() > 10; }, std::chrono::milliseconds(300)));
    EXPECT_EQ(track_paths(server).size(), 10u);

    gate.open();
    job.runner.join();
    // The peak covers the whole run, also the time after the gate opened, when transfers end and
    // others take their place. The checks above saw only the held state.
    EXPECT_EQ(server.peak_in_flight(), 10);
    EXPECT_EQ(track_paths(server).size(), 15u);
    for (int i = 1; i <= 15; ++i)
        EXPECT_EQ(read_file_bytes(working_dir.path() / "慢课程" / (track_title(i) + ".mp3")),
                  "body " + std::to_string(i));
    EXPECT_TRUE(job.the_course->failures().empty());
}

TEST(download_run, starts_tracks_in_script_order)
{
    temporary_working_dir working_dir;
    loopback_server server;
    track_gate gate;
    gated_course job(server, gate, 13);

    // The first ten go out together, in any order; each later one only when a
    // transfer comes free, and then the next in the script.
    ASSERT_TRUE(wait_for([&] { return server.in_flight() == 10; }));
    std::vector<std::string> first_ten = track_paths(server);
    // Both lists are sorted as text, which puts T10 before T2. That does no harm, since only the
    // same order on both sides matters.
    std::sort(first_ten.begin(), first_ten.end());
    std::vector<std::string> want;
    for (int i = 1; i <= 10; ++i)
        want.push_back(track_path(i));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(first_ten, want);
    for (int next = 11; next <= 13; ++next) {
        SCOPED_TRACE(next);
        // With a single permit out, just one transfer can end and just one track can start, so the
        // last path is certain. For `next` = 11, ten requests have arrived; the permit frees one
        // place and the eleventh request must be T11.
        gate.let_one_go();
        ASSERT_TRUE(wait_for([&] { return track_paths(server).size() == static_cast<size_t>(next); }));
        EXPECT_EQ(track_paths(server).back(), track_path(next));
    }

    // Ten answers are still held at this point; without opening the gate the join would wait for
    // their deadlines.
    gate.open();
    job.runner.join();
    EXPECT_TRUE(job.the_course->failures().empty());
}

// What a failed track leaves behind, and what it reports: a file that was
// there stays as it was, and no empty file is left where there was none
// (players list empty files as tracks).
TEST(download_run, failed_tracks_leave_their_files_as_they_were)
{
    temporary_working_dir working_dir;
    loopback_server server;
    struct row {
        const char* title;
        const char* path;  // in the script; empty for an empty track address
        const char* before;  // the file's content before the run; nullptr: no file
        const char* reason;
    };
    const std::vector<row> rows = {
        {"旧404", "/t/OLD404.m4a", "old bytes", "HTTP 404"},
        {"新404", "/t/NEW404.m4a", nullptr, "HTTP 404"},
        {"空404", "/t/EMPTY404.m4a", "", "HTTP 404"},
        // Passing faults, tried five times.
        {"新500", "/t/NEW500.m4a", nullptr, "HTTP 500（已尝试5次）"},
        {"旧断开", "/t/OLDCUT.m4a", "old bytes", "传输中断（已尝试5次）"},
        {"新断开", "/t/NEWCUT.m4a", nullptr, "传输中断（已尝试5次）"},
        {"旧大断开", "/t/OLDBIGCUT.m4a", "old bytes", "传输中断（已尝试5次）"},
        {"空地址", "", nullptr, "地址无效"},
    };
    // A good track stands first, so the test also shows that failures beside it do not keep a
    // track from being saved.
    std::vector<std::pair<std::string, std::string>> tracks = {{"好", "/t/GOOD.m4a"}};
    for (const auto& r : rows)
        tracks.emplace_back(r.title, r.path);
    const std::string course_address = serve_course(server, "课程", tracks);
    server.answer("/t/GOOD.mp3", "good");
    // The error answers carry a body on purpose: its text must never end up in a track's file.
    server.answer("/t/OLD404.mp3", "error page", 404, "text/html");
    server.answer("/t/NEW404.mp3", "error page", 404, "text/html");
    server.answer("/t/EMPTY404.mp3", "error page", 404, "text/html");
    server.answer("/t/NEW500.mp3", "error page", 500, "text/html");
    // The connection closes after part of the declared body.
    const auto cut_off = [](const httplib::Request&, httplib::Response& response) {
        // The answer declares 1000 bytes, sends 400 and then returns false, which makes the server
        // drop the connection. The client can tell the body is short only from the declared
        // length.
        response.set_content_provider(1000, "audio/mpeg", [](size_t, size_t, httplib::DataSink& sink) {
            sink.write(std::string(400, 'x').data(), 400);
            return false;
        });
    };
    server.answer_with("/t/OLDCUT.mp3", cut_off);
    server.answer_with("/t/NEWCUT.mp3", cut_off);
    // Cut after more than a transfer keeps in memory: the spooled part must not land either.
    server.answer_with("/t/OLDBIGCUT.mp3", [](const httplib::Request&, httplib::Response& response) {
        // The server calls this again for each piece with the offset reached so far. Pieces of 64
        // KiB go out until the offset is 3 MiB, so 48 pieces of the declared 5 MiB are sent before
        // the cut.
        response.set_content_provider(5u << 20, "audio/mpeg", [](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset >= (3u << 20))
                return false;
            const std::string piece(1 << 16, 'y');
            return sink.write(piece.data(), piece.size());
        });
    });

    const fs::path folder = working_dir.path() / "课程";
    fs::create_directory(folder);
    // The pointer is tested, not the text: "" creates an empty file that must still be there
    // afterwards, while nullptr creates none and none may appear.
    for (const auto& r : rows)
        if (r.before)
            std::ofstream(folder / (std::string(r.title) + ".mp3"), std::ios::binary) << r.before;

    auto the_course = read_course_download(course_address, quick_retries());
    the_course->run();

    EXPECT_EQ(read_file_bytes(folder / "好.mp3"), "good");
    std::set<std::string> want_entries = {"好.mp3"};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.title);
        const fs::path file = folder / (std::string(r.title) + ".mp3");
        if (!r.before) {
            EXPECT_FALSE(fs::exists(file));
            continue;
        }
        // Only files that existed before the run are expected besides the good track.
        want_entries.insert(file.filename().string());
        EXPECT_TRUE(fs::is_regular_file(file));
        EXPECT_EQ(read_file_bytes(file), r.before);
    }
    // Nothing else: no partial body parked under another name.
    EXPECT_EQ(folder_entries(folder), want_entries);

    std::vector<std::pair<std::string, std::string>> failures;
    for (const auto& failure : the_course->failures())
        failures.emplace_back(failure.file_name, failure.reason);
    // Both lists are sorted, so this compares which tracks failed and why, but not the order in
    // which they are listed.
    std::sort(failures.begin(), failures.end());
    std::vector<std::pair<std::string, std::string>> want_failures;
    for (const auto& r : rows)
        want_failures.emplace_back(std::string(r.title) + ".mp3", r.reason);
    std::sort(want_failures.begin(), want_failures.end());
    EXPECT_EQ(failures, want_failures);
}

TEST(download_run, course_path_taken_by_a_plain_file_fails_before_any_download)
{
    temporary_working_dir working_dir;
    loopback_server server;
    const std::string course_address = serve_course(server, "课程", {{"一", "/t/A.m4a"}});
    server.answer("/t/A.mp3", "one");
    // The file has the very name the course folder needs, so the folder cannot be made.
    std::ofstream(working_dir.path() / "课程", std::ios::binary) << "a plain file";

    auto the_course = read_course_download(course_address);
    // Reading the course succeeds, as it does not touch the folder; the clash shows only when
    // run() comes to make it.
    EXPECT_THROW(the_course->run(), disk_error);

    EXPECT_TRUE(fs::is_regular_file(working_dir.path() / "课程"));
    EXPECT_EQ(read_file_bytes(working_dir.path() / "课程"), "a plain file");
    EXPECT_EQ(folder_entries(working_dir.path()), (std::set<std::string>{"课程"}));
    // An answer for the track is registered, so an empty list means that it was never asked for.
    EXPECT_TRUE(track_paths(server).empty());
}

TEST(download_run, appends_to_an_existing_folder_and_files)
{
    temporary_working_dir working_dir;
    loopback_server server;
    const std::string course_address = serve_course(server, "课程", {{"一", "/t/A.m4a"}, {"二", "/t/B.m4a"}});
    server.answer("/t/A.mp3", binary_body('a'), 200, "audio/mpeg");
    server.answer("/t/B.mp3", "two", 200, "audio/mpeg");
    const fs::path folder = working_dir.path() / "课程";
    fs::create_directory(folder);
    // A file that belongs to no track, to show that the run leaves strangers in the folder alone.
    std::ofstream(folder / "别的.txt", std::ios::binary) << "keep";

    // The same course twice into the same working directory.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // Each round reads the course anew, so the second knows nothing of the first but what is
        // on disk.
        auto the_course = read_course_download(course_address);
        the_course->run();
        EXPECT_TRUE(the_course->failures().empty());
    }

    // Saving appends and does not replace, so after two rounds each track's file holds its body
    // twice.
    EXPECT_EQ(read_file_bytes(folder / "一.mp3"), binary_body('a') + binary_body('a'));
    EXPECT_EQ(read_file_bytes(folder / "二.mp3"), "twotwo");
    EXPECT_EQ(read_file_bytes(folder / "别的.txt"), "keep");
    EXPECT_EQ(folder_entries(folder), (std::set<std::string>{"一.mp3", "二.mp3", "别的.txt"}));
}

TEST(download_run, equal_cleaned_titles_share_one_file_whole_bodies_one_behind_the_other)
{
    temporary_working_dir working_dir;
    loopback_server server;
    // Ten tracks, written with quotes or without, all cleaned to one title; their
    // answers are held until all ten are asked for, so the appends meet.
    constexpr size_t k_body_size = 2 << 20;
    std::vector<std::pair<std::string, std::string>> tracks;
    for (char tag = 'a'; tag < 'a' + 10; ++tag) {
        const std::string stem(1, static_cast<char>(tag - 'a' + 'A'));
        // The character code picks the spelling: 'a' is 97, and 97 % 3 = 1 gives the fully quoted
        // title, 'b' the one with quotes inside, 'c' the plain one, and so on through 'j'.
        tracks.emplace_back(tag % 3 == 0 ? "同名" : tag % 3 == 1 ? "'同名'" : "同'名'", "/t/" + stem + ".m4a");
        server.answer_with("/t/" + stem + ".mp3", [&server, tag](const httplib::Request&, httplib::Response& response) {
            // The peak is used because it never falls. With the current number, the first answer
            // to leave would bring it down to nine and the others could go on waiting.
            wait_for([&] { return server.peak_in_flight() >= 10 || server.stopping(); });
            response.set_content(std::string(k_body_size, tag), "audio/mpeg");
        });
    }
    const std::string course_address = serve_course(server, "课程", tracks);

    auto the_course = read_course_download(course_address);
    the_course->run();
    const fs::path folder = working_dir.path() / "课程";
    EXPECT_EQ(folder_entries(folder), (std::set<std::string>{"同名.mp3"}));
    const std::string saved = read_file_bytes(folder / "同名.mp3");
    // Ten bodies of 2 MiB make 20 MiB exactly: nothing is lost and nothing written twice. The cuts
    // below rely on this size, so the test ends here if it is wrong.
    ASSERT_EQ(saved.size(), k_body_size * 10);
    std::string order;
    for (size_t i = 0; i < 10; ++i) {
        // Each body is one letter repeated, so a slice of one body's length must hold a single
        // letter; two would mean that appends had run into each other.
        const std::string piece = saved.substr(i * k_body_size, k_body_size);
        EXPECT_EQ(static_cast<size_t>(std::count(piece.begin(), piece.end(), piece[0])), k_body_size)
            << "body " << i << " is mixed with another";
        order.push_back(piece[0]);
    }
    std::sort(order.begin(), order.end());
    // The tracks may land in any order; after sorting, each letter must appear once.
    EXPECT_EQ(order, "abcdefghij");
    EXPECT_TRUE(the_course->failures().empty());
}

// Titles too long for a name are shortened instead of failing: the course
// downloads into its cut folder name, and two track titles that the cut
// would make one name keep a file each, found again by the next download.
TEST(download_run, long_titles_download_under_shortened_names)
{
    temporary_working_dir working_dir;
    loopback_server server;
    std::string course_title, track_prefix;
    // Each of these characters takes three bytes in UTF-8, so 90 make 270 bytes, over the 255 that
    // a file name may have. The track prefix of 100 characters takes 300.
    for (int i = 0; i < 90; ++i)
        course_title += "课";
    for (int i = 0; i < 100; ++i)
        track_prefix += "长";
    server.answer("/t/A.mp3", "first");
    server.answer("/t/B.mp3", "second");
    server.answer("/t/C.mp3", "short");
    const std::string course_address = serve_course(
        server, course_title, {{track_prefix + "甲", "/t/a.m4a"}, {track_prefix + "乙", "/t/b.m4a"}, {"短", "/t/c.m4a"}});

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("download " + std::to_string(round));
        auto the_course = read_course_download(course_address);
        the_course->run();
        EXPECT_TRUE(the_course->failures().empty());
        // The cut falls between characters: 85 times three bytes is exactly 255.
        const fs::path folder = working_dir.path() / course_title.substr(0, 85 * 3);
        ASSERT_TRUE(fs::is_directory(folder));
        // Files are looked up by content because the shortened names are not spelled out here. Had
        // the two long titles shared a file, it would hold both bodies joined and neither lookup
        // would find it.
        std::map<std::string, std::string> by_body;
        for (const auto& [name, bytes] : folder_files(folder)) {
            EXPECT_LE(name.size(), 255u) << name;
            by_body[bytes] = name;
        }
        // The second download appends to the files of the first, so "first" becomes "firstfirst".
        // This holds only if the same title is shortened to the same name each time.
        const auto times = [round](const std::string& body) { return round == 1 ? body : body + body; };
        ASSERT_EQ(by_body.size(), 3u) << "one file each, each holding its own bodies";
        EXPECT_EQ(by_body[times("short")], "短.mp3");
        for (const char* body : {"first", "second"}) {
            SCOPED_TRACE(body);
            // The kept 80 characters take 240 bytes; with "~" and ".mp3" that is 245, which leaves
            // at most ten bytes for what tells the two names apart.
            EXPECT_TRUE(by_body[times(body)].starts_with(track_prefix.substr(0, 80 * 3) + "~"));
        }
    }
}

// A re-run with skip_existing fetches only the tracks whose files hold no
// data as it starts: missing and empty files (as a failed track leaves them)
// are fetched, files with data, also behind a symbolic link, are not; tracks
// sharing one file all land in it the first time and are all skipped the next.
TEST(download_run, skip_existing_fetches_only_tracks_whose_files_hold_no_data)
{
    temporary_working_dir working_dir;
    loopback_server server;
    const std::string course_address = serve_course(server, "课程",
                                                    {{"有", "/t/A.m4a"},
                                                     {"空", "/t/B.m4a"},
                                                     {"缺", "/t/C.m4a"},
                                                     {"同名", "/t/D.m4a"},
                                                     {"'同名'", "/t/E.m4a"},
                                                     {"链接", "/t/F.m4a"},
                                                     {"失败", "/t/G.m4a"}});
    // The body is the stem in lower case, so /t/A.mp3 answers "a" and each file shows which track
    // wrote it.
    for (const char* stem : {"A", "B", "C", "D", "E", "F"})
        server.answer(std::string("/t/") + stem + ".mp3", std::string(1, static_cast<char>(stem[0] - 'A' + 'a')));
    server.answer("/t/G.mp3", "error page", 404, "text/html");
    const fs::path folder = working_dir.path() / "课程";
    fs::create_directory(folder);
    // The starting state: one file with data, one empty, and one link to a file with data outside
    // the folder. The other tracks have no file yet.
    std::ofstream(folder / "有.mp3", std::ios::binary) << "old";
    std::ofstream(folder / "空.mp3", std::ios::binary);
    std::ofstream(working_dir.path() / "elsewhere", std::ios::binary) << "linked";
    fs::create_symlink(working_dir.path() / "elsewhere", folder / "链接.mp3");

    struct round {
        std::vector<std::string> want_requests;
        std::size_t want_skipped;
        std::size_t want_failed;
    };
    // In the first round A and F are skipped, the other five are fetched and G fails. In the
    // second, A to F all hold data, so six are skipped and G, which now has a good answer, is
    // saved.
    const std::vector<round> rounds = {
        {{"/t/B.mp3", "/t/C.mp3", "/t/D.mp3", "/t/E.mp3", "/t/G.mp3"}, 2, 1},
        // The track that failed left its file empty: only it is fetched again.
        {{"/t/G.mp3"}, 6, 0},
    };
    for (std::size_t i = 0; i < rounds.size(); ++i) {
        SCOPED_TRACE("round " + std::to_string(i + 1));
        if (i == 1)
            server.answer("/t/G.mp3", "g");
        server.forget_requests();
        std::atomic<std::size_t> last_ended{0};
        std::atomic<int> calls{0};
        auto the_course = read_course_download(course_address, {.skip_existing = true}, [&](std::size_t ended) {
            ++calls;
            last_ended = std::max<std::size_t>(last_ended, ended);
        });
        the_course->run();

        std::vector<std::string> requests = track_paths(server);
        std::sort(requests.begin(), requests.end());
        EXPECT_EQ(requests, rounds[i].want_requests);
        EXPECT_EQ(the_course->skipped_count(), rounds[i].want_skipped);
        EXPECT_EQ(the_course->failures().size(), rounds[i].want_failed);
        // Skipped tracks are reported as ended too, so the callback runs seven times in both
        // rounds: 2 skipped and 5 fetched, then 6 skipped and 1 fetched.
        EXPECT_EQ(calls, 7);
        EXPECT_EQ(last_ended, 7u);
        EXPECT_EQ(the_course->ended_count(), 7u);

        EXPECT_EQ(read_file_bytes(folder / "有.mp3"), "old");
        EXPECT_EQ(read_file_bytes(folder / "空.mp3"), "b");
        EXPECT_EQ(read_file_bytes(folder / "缺.mp3"), "c");
        // D and E share this file. What to skip is settled before the fetching starts, so the
        // second of them is not dropped when the first has put data there. Either may land first,
        // and the second round must add nothing.
        const std::string shared = read_file_bytes(folder / "同名.mp3");
        EXPECT_TRUE(shared == "de" || shared == "ed") << shared;
        EXPECT_TRUE(fs::is_symlink(folder / "链接.mp3"));
        EXPECT_EQ(read_file_bytes(working_dir.path() / "elsewhere"), "linked");
        EXPECT_EQ(read_file_bytes(folder / "失败.mp3"), i == 0 ? "" : "g");
    }
}

// Without the option a track is fetched whatever its file holds.
TEST(download_run, without_skip_existing_every_track_is_fetched)
{
    temporary_working_dir working_dir;
    loopback_server server;
    const std::string course_address = serve_course(server, "课程", {{"有", "/t/A.m4a"}});
    server.answer("/t/A.mp3", "new");
    fs::create_directory(working_dir.path() / "课程");
    std::ofstream(working_dir.path() / "课程" / "有.mp3", std::ios::binary) << "old";

    auto the_course = read_course_download(course_address);
    the_course->run();
    // The new body goes behind the old one: fetching a track again does not clear its file.
    EXPECT_EQ(read_file_bytes(working_dir.path() / "课程" / "有.mp3"), "oldnew");
    EXPECT_EQ(the_course->skipped_count(), 0u);
}

// A script that lists no track is a failed reading: nothing is created, and
// no job can say it is done.
TEST(download_run, course_without_tracks_fails_before_any_folder_is_made)
{
    temporary_working_dir working_dir;
    loopback_server server;
    const std::string course_address = serve_course(server, "空课程", {});

    // The error is caught by hand because its reason is checked as well as its type.
    try {
        auto the_course = read_course_download(course_address);
        ADD_FAILURE() << "a course without tracks was read";
    } catch (const read_error& failure) {
        EXPECT_EQ(failure.reason(), "音频列表里没有曲目");
    }
    EXPECT_TRUE(fs::is_empty(working_dir.path()));
    // The exact list shows that the page and the script were each asked for once: an empty list of
    // tracks is not tried again.
    EXPECT_EQ(server.requested_paths(), (std::vector<std::string>{"/course/1", "/js/list.js"}));
}


TEST(download_run, makes_the_course_folder_under_the_base_folder)
{
    temporary_working_dir working_dir;
    loopback_server server;
    const std::string course_address = serve_course(server, "课程", {{"一", "/t/A.m4a"}});
    server.answer("/t/A.mp3", "one");

    // Missing folders on the way are made too.
    const std::string base_folder = (working_dir.path() / "音频" / "课程们").string();
    auto the_course = read_course_download(course_address, {.base_folder = base_folder});
    the_course->run();
    EXPECT_EQ(folder_entries(working_dir.path()), (std::set<std::string>{"音频"}));
    // The reported folder is the base folder as given, with the cleaned title added.
    EXPECT_EQ(the_course->folder(), base_folder + "/课程");
    EXPECT_EQ(read_file_bytes(fs::path(the_course->folder()) / "一.mp3"), "one");
}

// A stop lets no further track start and drops the tracks still being
// received; what was saved before stays whole, and nothing counts as failed.
TEST(download_run, stop_starts_no_further_track_and_keeps_what_was_saved)
{
    temporary_working_dir working_dir;
    loopback_server server;
    track_gate gate;
    gated_course job(server, gate, 15);
    for (int i = 0; i < 3; ++i)
        gate.let_one_go();
    // Three saved, ten under way, two waiting.
    ASSERT_TRUE(wait_for([&] { return job.the_course->ended_count() == 3 && server.in_flight() == 10; }));

    // The stop has to come before the gate opens; the other way round, the ten held tracks could
    // still finish and be saved.
    job.the_course->stop();
    gate.open();
    job.runner.join();
    EXPECT_TRUE(job.the_course->stopped());
    // Three saved and ten under way when the stop came; the last two were never asked for.
    EXPECT_EQ(track_paths(server).size(), 13u);
    EXPECT_EQ(job.the_course->ended_count(), 3u);
    EXPECT_TRUE(job.the_course->failures().empty());
    const fs::path folder = working_dir.path() / "慢课程";
    int saved = 0;
    for (int i = 1; i <= 15; ++i) {
        SCOPED_TRACE(i);
        const fs::path file = folder / (track_title(i) + ".mp3");
        const std::string held = fs::exists(file) ? read_file_bytes(file) : std::string();
        // A file may be missing, empty or whole, but never hold part of a body. Which tracks were
        // saved is not fixed, since the waiting answers compete for the permits, so every track is
        // checked and only the total is certain.
        EXPECT_TRUE(held.empty() || held == "body " + std::to_string(i)) << held;
        saved += !held.empty();
    }
    EXPECT_EQ(saved, 3);
}

// A stop ends what waits on the network too, within moments: a transfer
// that receives nothing (the stall limit is a minute) and the wait before the
// next try that a server asked for (50 s).
TEST(download_run, stop_ends_silent_transfers_and_waits_between_tries)
{
    for (const bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "a transfer that receives nothing" : "a wait before the next try");
        temporary_working_dir working_dir;
        std::optional<half_hanging_course> hanging;
        loopback_server server;
        std::string page;
        std::function<bool()> waiting_on_network;
        if (silent) {
            hanging.emplace("课程", 2, 0, 64 << 10);
            page = hanging->page();
            waiting_on_network = [&] { return hanging->hanging() == 2; };
        } else {
            page = serve_course(server, "课程", {{"一", "/t/A.m4a"}});
            server.answer_with("/t/A.mp3", [](const httplib::Request&, httplib::Response& response) {
                response.status = 503;
                response.set_header("Retry-After", "50");
            });
            waiting_on_network = [&] { return track_paths(server).size() == 1; };
        }

        auto the_course = read_course_download(page);
        // A join cannot be given a time limit, so this flag, set once run() has returned, is what
        // the timed wait below watches.
        std::atomic<bool> ended{false};
        std::thread runner([&] {
            the_course->run();
            ended = true;
        });
        // The result is kept and asserted only after the join. An ASSERT here would leave the test
        // with the thread still running, and destroying it then would end the whole program.
        const bool reached = wait_for(waiting_on_network);
        the_course->stop();
        // Ten seconds is generous for a stop, yet well below both the stall limit and the 50
        // seconds the server asked for, so neither can run out and pass for a stop.
        const bool ended_soon = wait_for([&] { return ended.load(); }, std::chrono::seconds(10));
        runner.join();
        ASSERT_TRUE(reached) << "the course never came to wait on the network";
        EXPECT_TRUE(ended_soon) << "the stop waited for the network";
        EXPECT_TRUE(the_course->failures().empty());
        // A track cut short by the stop is neither ended nor failed.
        EXPECT_EQ(the_course->ended_count(), 0u);
        // The folder itself was made when the run began, so it has to be there, but empty.
        for (const auto& entry : fs::directory_iterator(working_dir.path() / "课程"))
            ADD_FAILURE() << "left in the folder: " << entry.path().filename();
    }
}

TEST(download_run, stopped_before_it_runs_makes_nothing)
{
    temporary_working_dir working_dir;
    loopback_server server;
    const std::string course_address = serve_course(server, "课程", {{"一", "/t/A.m4a"}});
    server.answer("/t/A.mp3", "one");

    auto the_course = read_course_download(course_address);
    // The stop is remembered: a run() that starts later does not clear it.
    the_course->stop();
    the_course->run();
    EXPECT_TRUE(fs::is_empty(working_dir.path()));
    // Only track requests are looked at, as the page and the script were already fetched by the
    // reading above.
    EXPECT_TRUE(track_paths(server).empty());
    EXPECT_EQ(the_course->ended_count(), 0u);
}

// Only the failed tracks are fetched again, each into its own file once, and
// the counts end as though the run had gone well at once.
TEST(download_run, retry_fetches_only_the_failed_tracks_into_their_files)
{
    temporary_working_dir working_dir;
    loopback_server server;
    const std::string course_address =
        serve_course(server, "课程", {{"一", "/t/A.m4a"}, {"二", "/t/B.m4a"}, {"三", "/t/C.m4a"}, {"四", "/t/D.m4a"}});
    server.answer("/t/A.mp3", "one");
    server.answer("/t/B.mp3", "", 404);
    server.answer("/t/C.mp3", "three");
    server.answer("/t/D.mp3", "", 410);

    std::atomic<std::size_t> last_ended{0};
    auto the_course = read_course_download(course_address, {}, [&](std::size_t ended) { last_ended = ended; });
    the_course->run();
    ASSERT_EQ(the_course->failures().size(), 2u);
    // Failed tracks count as ended too: two saved and two failed make four.
    EXPECT_EQ(the_course->ended_count(), 4u);

    server.answer("/t/B.mp3", "two");
    server.answer("/t/D.mp3", "four");
    // The first run's requests are dropped, so the list checked below holds only what the retry
    // asks for.
    server.forget_requests();
    the_course->retry_failed();
    EXPECT_TRUE(the_course->failures().empty());
    // The count is again four, not six: a track that is tried again is not counted twice.
    EXPECT_EQ(the_course->ended_count(), 4u);
    EXPECT_EQ(last_ended.load(), 4u);
    std::vector<std::string> again = track_paths(server);
    std::sort(again.begin(), again.end());
    EXPECT_EQ(again, (std::vector<std::string>{"/t/B.mp3", "/t/D.mp3"}));
    const fs::path folder = working_dir.path() / "课程";
    // Because saving appends, a needless second fetch would show here as "oneone".
    EXPECT_EQ(read_file_bytes(folder / "一.mp3"), "one");
    EXPECT_EQ(read_file_bytes(folder / "二.mp3"), "two");
    EXPECT_EQ(read_file_bytes(folder / "三.mp3"), "three");
    EXPECT_EQ(read_file_bytes(folder / "四.mp3"), "four");

    // A retry with nothing failed fetches nothing.
    server.forget_requests();
    the_course->retry_failed();
    EXPECT_TRUE(track_paths(server).empty());
    EXPECT_EQ(the_course->ended_count(), 4u);
}

} // namespace
