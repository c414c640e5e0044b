// SPDX-License-Identifier: MIT
#include "course_fixture.h"
#include "loopback_server.h"
#include "quick_retries.h"
#include "wait_for.h"

#include "engine/jobs/download_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Much longer than any stop may take: a job that waits for the server instead
// of ending at once is still waiting when the test gives up on it.
constexpr auto k_server_silence = 20s;

loopback_server::handler silent_until_stopped(const loopback_server& server, std::string body,
                                              std::string content_type)
{
    return [&server, body = std::move(body), content_type = std::move(content_type)](const httplib::Request&,
                                                                                       httplib::Response& response) {
        wait_for([&] { return server.stopping(); }, k_server_silence);
        response.set_content(body, content_type);
    };
}

bool is_empty_folder(const std::filesystem::path& path)
{
    return std::filesystem::directory_iterator(path) == std::filesystem::directory_iterator();
}

// A stop while the course is still being read ends the job at once, whatever
// the reading waits for: no track is fetched, nothing is saved and no folder
// is made.
TEST(download_job, a_stop_while_reading_ends_the_job_at_once_with_nothing_on_disk)
{
    struct reading_case {
        const char* name;
        // Sets the course up on `server`; the job then waits on the network.
        std::function<void(loopback_server& server)> serve;
        // The number of requests the server has seen once the job waits.
        std::size_t requests_when_waiting;
        course_settings settings;
    };
    course_settings long_waits;
    long_waits.retries.first_retry_wait = k_server_silence;
    const std::vector<reading_case> cases = {
        {"a page that does not answer",
         [](loopback_server& server) {
             server.answer_with("/course", silent_until_stopped(server, make_course_page("课程", "/list.js"),
                                                                "text/html; charset=utf-8"));
         },
         1, {}},
        {"a script that does not answer",
         [](loopback_server& server) {
             server.answer("/course", make_course_page("课程", server.address("/list.js")));
             server.answer_with("/list.js", silent_until_stopped(server, make_track_script({{"一", "/a.m4a"}}),
                                                                 "application/javascript"));
         },
         2, {}},
        {"the wait before a page is tried again",
         [](loopback_server& server) { server.answer("/course", "busy", 503); }, 1, long_waits},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        temporary_working_dir working_dir;
        loopback_server server;
        row.serve(server);
        download_job job(server.address("/course"), download_options{.fetching = row.settings});
        auto ran = std::async(std::launch::async, [&job] { return job.run(); });
        ASSERT_TRUE(wait_for([&] { return server.requests().size() == row.requests_when_waiting; }));
        // Let the job settle into its wait; the request has reached the server.
        std::this_thread::sleep_for(50ms);

        job.stop();
        // The old reading sat out the server's silence or the retry wait.
        ASSERT_EQ(ran.wait_for(3s), std::future_status::ready) << "the job did not end on the stop";
        const job_outcome outcome = ran.get();
        EXPECT_EQ(outcome.ending, job_ending::stopped);
        EXPECT_EQ(outcome.track_count, 0u);
        EXPECT_EQ(outcome.saved(), 0u);
        EXPECT_TRUE(outcome.folder.empty());
        EXPECT_TRUE(is_empty_folder(working_dir.path()));
        EXPECT_EQ(server.requests().size(), row.requests_when_waiting);
    }
}

// A stop asked for before the job runs: nothing is asked of the site at all.
TEST(download_job, a_stop_before_the_run_asks_nothing_of_the_site)
{
    temporary_working_dir working_dir;
    loopback_server server;
    const std::string page = serve_course(server, "课程", {{"一", "/a.m4a"}});
    download_job job(page, {});
    job.stop();
    EXPECT_EQ(job.run().ending, job_ending::stopped);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(is_empty_folder(working_dir.path()));
}

// The outcome says what the job did, and the events came in order: the
// course read, then each track ended.
TEST(download_job, outcome_and_events_of_a_whole_run)
{
    temporary_working_dir working_dir;
    loopback_server server;
    const std::string page = serve_course(server, "课程", {{"一", "/t/A.m4a"}, {"二", "/t/B.m4a"}, {"三", "/t/C.m4a"}});
    server.answer("/t/A.mp3", "one");
    server.answer("/t/B.mp3", "", 404);
    server.answer("/t/C.mp3", "three");
    std::vector<std::string> events;
    std::mutex events_mutex;
    job_events told;
    std::string told_folder;
    told.on_read = [&](const std::string& title, std::size_t track_count, const std::string& folder) {
        std::lock_guard lock(events_mutex);
        events.push_back("read " + title + " " + std::to_string(track_count));
        told_folder = folder;
    };
    told.on_track_ended = [&](std::size_t ended) {
        std::lock_guard lock(events_mutex);
        events.push_back("ended " + std::to_string(ended));
    };
    const std::string base = (working_dir.path() / "课程们").string();
    download_job job(page, {.base_folder = base}, told);
    job_outcome outcome = job.run();
    EXPECT_EQ(outcome.ending, job_ending::done);
    EXPECT_EQ(outcome.title, "课程");
    EXPECT_EQ(outcome.folder, base + "/课程");
    EXPECT_EQ(outcome.track_count, 3u);
    EXPECT_EQ(outcome.ended, 3u);
    EXPECT_EQ(outcome.saved(), 2u);
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0].file_name, "二.mp3");
    EXPECT_EQ(events, (std::vector<std::string>{"read 课程 3", "ended 1", "ended 2", "ended 3"}));
    EXPECT_TRUE(std::filesystem::equivalent(told_folder, outcome.folder));

    server.answer("/t/B.mp3", "two");
    outcome = job.retry_failed();
    EXPECT_EQ(outcome.ending, job_ending::done);
    EXPECT_TRUE(outcome.failures.empty());
    EXPECT_EQ(outcome.saved(), 3u);
    EXPECT_EQ(read_file_bytes(std::filesystem::path(base) / "课程" / "二.mp3"), "two");
}

// A save folder that is not there (a stick taken out) fails the job at once,
// naming it, when the job may not make it: nothing is asked of the site and
// nothing made on the disk that holds its parent.
TEST(download_job, a_missing_save_folder_fails_at_once_when_it_may_not_be_made)
{
    temporary_working_dir working_dir;
    loopback_server server;
    const std::string page = serve_course(server, "课程", {{"一", "/t/A.m4a"}});
    server.answer("/t/A.mp3", "one");
    const std::string gone = (working_dir.path() / "STICK" / "课程").string();
    download_job job(page, {.base_folder = gone, .make_base_folder = false});
    const job_outcome outcome = job.run();
    EXPECT_EQ(outcome.ending, job_ending::failed);
    EXPECT_EQ(outcome.reason, "保存位置不存在：" + gone);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(is_empty_folder(working_dir.path()));

    // The command line's -d makes it.
    download_job made(page, {.base_folder = gone});
    EXPECT_EQ(made.run().ending, job_ending::done);
    EXPECT_EQ(read_file_bytes(std::filesystem::path(gone) / "课程" / "一.mp3"), "one");
}

// Two jobs of one process never write one course folder at once: the second,
// whose address looked like another page, downloads nothing while the first
// runs, and says which folder it found in use.
TEST(download_job, a_second_job_on_a_course_folder_in_use_downloads_nothing)
{
    temporary_working_dir working_dir;
    loopback_server server;
    std::atomic<bool> open{false};
    server.answer_with("/t/A.mp3", [&](const httplib::Request&, httplib::Response& response) {
        wait_for([&] { return open.load() || server.stopping(); }, k_server_silence);
        response.set_content("one", "audio/mpeg");
    });
    const std::string page = serve_course(server, "课程", {{"一", "/t/A.m4a"}});
    // Another page of the same title, so the same course folder.
    server.answer("/other", make_course_page("课程", server.address("/js/list.js")));

    download_job first(page, {});
    auto first_ran = std::async(std::launch::async, [&first] { return first.run(); });
    ASSERT_TRUE(wait_for([&] { return server.was_requested("/t/A.mp3"); }));

    download_job second(server.address("/other"), {});
    const job_outcome in_use = second.run();
    EXPECT_EQ(in_use.ending, job_ending::folder_in_use);
    EXPECT_TRUE(std::filesystem::equivalent(in_use.folder, working_dir.path() / "课程"));
    open = true;
    ASSERT_EQ(first_ran.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(first_ran.get().ending, job_ending::done);
    EXPECT_EQ(read_file_bytes(working_dir.path() / "课程" / "一.mp3"), "one");
    EXPECT_EQ(server.requested_paths().size(), 5u) << "the second job fetched a track";

    // Once the first has ended, the folder is free again.
    download_job third(server.address("/other"), {});
    EXPECT_EQ(third.run().ending, job_ending::done);
    EXPECT_EQ(read_file_bytes(working_dir.path() / "课程" / "一.mp3"), "oneone");
}

// With numbered names and a playlist, a run with a failure leaves its saved
// tracks under their numbers and listed in course order; the retry lists all.
TEST(download_job, numbered_names_and_a_playlist_in_course_order_after_a_run_and_its_retry)
{
    temporary_working_dir working_dir;
    loopback_server server;
    const std::string page =
        serve_course(server, "课程", {{"'第1课'", "/t/A.m4a"}, {"第2课", "/t/B.m4a"}, {"同名", "/t/C.m4a"}, {"同名", "/t/D.m4a"}});
    server.answer("/t/A.mp3", "one");
    server.answer("/t/B.mp3", "", 404);
    server.answer("/t/C.mp3", "three");
    server.answer("/t/D.mp3", "four");
    const fs::path folder = working_dir.path() / "课程";
    download_job job(page, {.number_tracks = true, .write_playlist = true});
    ASSERT_EQ(job.run().failures.size(), 1u);
    EXPECT_EQ(read_file_bytes(folder / "01 - 第1课.mp3"), "one");
    EXPECT_FALSE(fs::exists(folder / "02 - 第2课.mp3"));
    EXPECT_EQ(read_file_bytes(folder / "03 - 同名.mp3"), "three");
    EXPECT_EQ(read_file_bytes(folder / "04 - 同名.mp3"), "four");
    EXPECT_EQ(read_file_bytes(folder / "课程.m3u8"),
              "#EXTM3U\n#EXTINF:-1,第1课\n01 - 第1课.mp3\n#EXTINF:-1,同名\n03 - 同名.mp3\n#EXTINF:-1,同名\n04 - 同名.mp3\n");

    server.answer("/t/B.mp3", "two");
    EXPECT_TRUE(job.retry_failed().failures.empty());
    EXPECT_EQ(read_file_bytes(folder / "课程.m3u8"),
              "#EXTM3U\n#EXTINF:-1,第1课\n01 - 第1课.mp3\n#EXTINF:-1,第2课\n02 - 第2课.mp3\n#EXTINF:-1,同名\n"
              "03 - 同名.mp3\n#EXTINF:-1,同名\n04 - 同名.mp3\n");
    // Nothing of the program's own is left beside the tracks and the playlist.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"01 - 第1课.mp3", "02 - 第2课.mp3", "03 - 同名.mp3", "04 - 同名.mp3", "课程.m3u8"}));
}

// Without the options, names and the folder stay as ever: no number, no playlist.
TEST(download_job, without_the_options_names_carry_no_number_and_no_playlist_is_written)
{
    temporary_working_dir working_dir;
    loopback_server server;
    const std::string page = serve_course(server, "课程", {{"第1课", "/t/A.m4a"}});
    server.answer("/t/A.mp3", "one");
    download_job job(page, {});
    ASSERT_EQ(job.run().ending, job_ending::done);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(working_dir.path() / "课程"))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"第1课.mp3"}));
}

// A course that cannot be read ends failed with the reason both front ends show.
TEST(download_job, a_course_that_cannot_be_read_fails_with_its_reason)
{
    temporary_working_dir working_dir;
    loopback_server server;
    server.answer("/course", "gone", 404);
    download_job job(server.address("/course"), {});
    const job_outcome outcome = job.run();
    EXPECT_EQ(outcome.ending, job_ending::failed);
    EXPECT_EQ(outcome.reason, "HTTP 404");
    EXPECT_TRUE(is_empty_folder(working_dir.path()));
}

// Failures are listed in the course's order whatever order the tracks fail
// in: each answer here waits until the tracks after it have ended, so the
// last track fails first. A retry keeps the order.
TEST(download_job, failures_are_listed_in_course_order)
{
    temporary_working_dir working_dir;
    loopback_server server;
    const std::string page =
        serve_course(server, "课程", {{"一", "/t/A.m4a"}, {"二", "/t/B.m4a"}, {"三", "/t/C.m4a"}, {"四", "/t/D.m4a"}});
    download_job job(page, {});
    // Answers `status` once `ended_before` tracks of the job have ended.
    const auto answer_after = [&](std::size_t ended_before, int status) {
        return [&, ended_before, status](const httplib::Request&, httplib::Response& response) {
            wait_for([&] {
                const auto now = job.progress();
                return (now && now->ended >= ended_before) || server.stopping();
            });
            response.status = status;
            response.set_content(status == 200 ? "body" : "", "audio/mpeg");
        };
    };
    server.answer_with("/t/A.mp3", answer_after(3, 404));
    server.answer_with("/t/B.mp3", answer_after(0, 200));
    server.answer_with("/t/C.mp3", answer_after(2, 410));
    server.answer_with("/t/D.mp3", answer_after(1, 404));
    const std::vector<std::string> course_order = {"一.mp3", "三.mp3", "四.mp3"};
    const auto file_names = [](const job_outcome& outcome) {
        std::vector<std::string> names;
        for (const auto& failure : outcome.failures)
            names.push_back(failure.file_name);
        return names;
    };
    job_outcome outcome = job.run();
    EXPECT_EQ(file_names(outcome), course_order);
    ASSERT_EQ(outcome.failures.size(), 3u);
    EXPECT_EQ(outcome.failures[1].reason, "HTTP 410");

    server.forget_requests();
    outcome = job.retry_failed();
    EXPECT_EQ(file_names(outcome), course_order);
}

// While a track waits between tries the job's progress counts it, so a front
// end can say why its counter stands still; the count goes once the track
// has been tried again, and with a stop during the wait.
TEST(download_job, progress_counts_the_tracks_waiting_to_be_tried_again)
{
    for (const bool stop_while_waiting : {false, true}) {
        SCOPED_TRACE(stop_while_waiting ? "stopped while waiting" : "saved at the next try");
        temporary_working_dir working_dir;
        loopback_server server;
        const std::string page = serve_course(server, "课程", {{"一", "/t/A.m4a"}, {"二", "/t/B.m4a"}});
        std::atomic<int> tries{0};
        // The server asks for a wait long enough to be seen, far longer when
        // the test stops the job during it.
        server.answer_with("/t/A.mp3", [&tries, stop_while_waiting](const httplib::Request&, httplib::Response& response) {
            if (++tries > 1) {
                response.set_content("one", "audio/mpeg");
                return;
            }
            response.status = 503;
            response.set_header("Retry-After", stop_while_waiting ? "50" : "1");
        });
        server.answer("/t/B.mp3", "two");
        download_job job(page, {.fetching = quick_retries()});
        std::future<job_outcome> outcome = std::async(std::launch::async, [&job] { return job.run(); });
        const bool seen_waiting = wait_for([&] {
            const auto now = job.progress();
            return now && now->retrying == 1 && now->ended == 1;
        });
        if (stop_while_waiting)
            job.stop();
        const job_outcome ended = outcome.get();
        EXPECT_TRUE(seen_waiting) << "the wait between tries was never counted";
        EXPECT_EQ(ended.ending, stop_while_waiting ? job_ending::stopped : job_ending::done);
        EXPECT_EQ(job.progress()->retrying, 0u);
        EXPECT_EQ(ended.saved(), stop_while_waiting ? 1u : 2u);
    }
}

} // namespace
