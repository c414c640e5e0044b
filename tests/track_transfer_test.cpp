// SPDX-License-Identifier: MIT
#include "course_fixture.h"
#include "loopback_server.h"
#include "raw_tcp_server.h"
#include "wait_for.h"

#include "engine/course/header_sets.h"
#include "engine/run/track_files.h"
#include "engine/run/track_transfer.h"
#include "engine/run/transfer_loop.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace std::chrono_literals;
using state = track_transfer::state;
namespace fs = std::filesystem;

const char* name_of(state s)
{
    switch (s) {
    case state::free:
        return "free";
    case state::receiving:
        return "receiving";
    case state::waiting_to_try:
        return "waiting_to_try";
    case state::waiting_to_reopen:
        return "waiting_to_reopen";
    }
    return "?";
}

// While it lives, the process can open no further file descriptor.
class descriptors_used_up {
public:
    descriptors_used_up()
    {
        getrlimit(RLIMIT_NOFILE, &saved_);
        const int lowest_free = ::dup(0);
        ::close(lowest_free);
        rlimit none_left = saved_;
        none_left.rlim_cur = static_cast<rlim_t>(lowest_free);
        setrlimit(RLIMIT_NOFILE, &none_left);
    }
    ~descriptors_used_up() { setrlimit(RLIMIT_NOFILE, &saved_); }
    descriptors_used_up(const descriptors_used_up&) = delete;
    descriptors_used_up& operator=(const descriptors_used_up&) = delete;

private:
    rlimit saved_{};
};

// One track's transfer on a loop of its own, driven as the course's
// transfers drive theirs, every state it passes through noted.
struct driven_transfer {
    explicit driven_transfer(course_settings with) : settings(std::move(with)) { files.prepare(false); }

    std::optional<track_end> start(const track& item)
    {
        std::optional<track_end> ended = transfer.start(item, files.file_name_of(item));
        note();
        return ended;
    }

    // One turn of the loop: answers taken, a wait that has passed ended.
    std::optional<track_end> step()
    {
        std::optional<track_end> ended;
        if (transfer.current() == state::receiving) {
            loop.wait(20);
            done.clear();
            loop.take_ended(done);
            if (!done.empty())
                ended = transfer.transfer_ended(done.front().result);
        } else if (std::chrono::steady_clock::now() >= transfer.try_at()) {
            ended = transfer.try_again();
        } else {
            std::this_thread::sleep_for(1ms);
        }
        note();
        return ended;
    }

    // Drives the transfer until its track ends, for at most ten seconds.
    std::optional<track_end> drive_on(std::optional<track_end> ended)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!ended && transfer.busy() && std::chrono::steady_clock::now() < deadline)
            ended = step();
        return ended;
    }

    void note()
    {
        const std::string now = name_of(transfer.current());
        if (seen.empty() || seen.back() != now)
            seen.push_back(now);
    }

    course_settings settings;
    header_set headers = make_download_headers("http://127.0.0.1/course");
    temporary_working_dir working_dir;
    track_files files{working_dir.path().string(), true, "课程", {"一"}};
    run_progress progress{{}};
    transfer_loop loop{1};
    transfer_context context{settings, headers, files, progress, loop};
    track_transfer transfer{context};
    std::vector<transfer_loop::ended_transfer> done;
    std::vector<std::string> seen;
};

course_settings quick_tries(int attempts)
{
    course_settings settings;
    settings.retries.max_attempts = attempts;
    settings.retries.first_retry_wait = 10ms;
    return settings;
}

// The walk of one track through its transfer's states, for each way a
// server answers: the states passed, and how the track ends.
TEST(track_transfer, states_a_track_passes_through_for_each_answer)
{
    struct transition_case {
        const char* name;
        // Serves the track; returns its address. `answers` counts the requests.
        std::function<std::string(loopback_server& server, std::optional<raw_tcp_server>& raw,
                                  std::atomic<int>& answers)>
            serve;
        int attempts;
        std::vector<std::string> want_states;
        // The body's size the track ends with, or the failure's reason.
        std::size_t want_body_size;
        std::string want_reason;
        // The first try finds no file descriptor free for the track's file.
        bool no_descriptor_at_start = false;
    };
    const auto whole = [](loopback_server& server, std::optional<raw_tcp_server>&, std::atomic<int>&) {
        server.answer("/T.mp3", "body");
        return server.address("/t.m4a");
    };
    const std::vector<transition_case> cases = {
        {"a whole answer", whole, 5, {"receiving", "free"}, 4, ""},
        {"a passing failure, then the answer",
         [](loopback_server& server, std::optional<raw_tcp_server>&, std::atomic<int>& answers) {
             server.answer_with("/T.mp3", [&answers](const httplib::Request&, httplib::Response& response) {
                 if (answers++ == 0)
                     response.status = 503;
                 else
                     response.set_content("body", "audio/mpeg");
             });
             return server.address("/t.m4a");
         },
         5, {"receiving", "waiting_to_try", "receiving", "free"}, 4, ""},
        {"a connection reset part-way, then the answer",
         [](loopback_server&, std::optional<raw_tcp_server>& raw, std::atomic<int>& answers) {
             raw.emplace([&answers](const raw_tcp_server::connection& peer) {
                 if (answers++ == 0) {
                     peer.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nbod");
                     peer.reset_on_close();
                     return;
                 }
                 peer.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nbodybodybo");
             });
             return raw->address("/t.m4a");
         },
         5, {"receiving", "waiting_to_try", "receiving", "free"}, 10, ""},
        {"a lasting failure",
         [](loopback_server& server, std::optional<raw_tcp_server>&, std::atomic<int>&) {
             server.answer("/T.mp3", "", 404);
             return server.address("/t.m4a");
         },
         5, {"receiving", "free"}, 0, "HTTP 404"},
        {"passing failures until the tries are used up",
         [](loopback_server& server, std::optional<raw_tcp_server>&, std::atomic<int>&) {
             server.answer("/T.mp3", "", 503);
             return server.address("/t.m4a");
         },
         2, {"receiving", "waiting_to_try", "receiving", "free"}, 0, describe_failure(failure_kind::http_status, 503, 2)},
        {"no file descriptor for the track's file, then the answer", whole, 5,
         {"waiting_to_reopen", "receiving", "free"}, 4, "", true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        loopback_server server;
        std::optional<raw_tcp_server> raw;
        std::atomic<int> answers{0};
        const track item{"一", row.serve(server, raw, answers), 1};
        driven_transfer driven(quick_tries(row.attempts));
        std::optional<descriptors_used_up> used_up;
        if (row.no_descriptor_at_start)
            used_up.emplace();
        std::optional<track_end> ended = driven.start(item);
        used_up.reset();
        ended = driven.drive_on(std::move(ended));
        ASSERT_TRUE(ended) << "the track never ended";
        EXPECT_EQ(driven.seen, row.want_states);
        EXPECT_EQ(driven.transfer.current(), state::free);
        if (row.want_reason.empty()) {
            auto* received = std::get_if<received_track>(&*ended);
            ASSERT_TRUE(received) << std::get<failed_track>(*ended).failure.reason();
            EXPECT_EQ(received->body_size, row.want_body_size);
            EXPECT_EQ(received->file_name, "一.mp3");
        } else {
            auto* failed = std::get_if<failed_track>(&*ended);
            ASSERT_TRUE(failed);
            EXPECT_EQ(failed->failure.reason(), row.want_reason);
            // A track that failed leaves no empty file behind.
            EXPECT_FALSE(fs::exists(fs::path(driven.files.folder()) / "一.mp3"));
        }
    }
}

// A stop lets go of a track being received: the transfer is free at once,
// its handle out of the loop, and nothing of the track is left.
TEST(track_transfer, abandoned_while_receiving_is_free_with_nothing_left)
{
    loopback_server server;
    std::atomic<bool> open{false};
    server.answer_with("/T.mp3", [&](const httplib::Request&, httplib::Response& response) {
        wait_for([&] { return open.load() || server.stopping(); }, 10s);
        response.set_content("body", "audio/mpeg");
    });
    driven_transfer driven(quick_tries(5));
    std::optional<track_end> ended = driven.start({"一", server.address("/t.m4a"), 1});
    ASSERT_FALSE(ended);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (server.in_flight() == 0 && std::chrono::steady_clock::now() < deadline)
        ASSERT_FALSE(driven.step());
    ASSERT_EQ(server.in_flight(), 1);
    driven.transfer.abandon();
    EXPECT_EQ(driven.transfer.current(), state::free);
    open = true;
    // Nothing of it comes back out of the loop, even once the server has answered.
    const auto answered_by = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < answered_by) {
        driven.loop.wait(20);
        driven.loop.take_ended(driven.done);
        if (server.in_flight() == 0 && !server.requests().empty())
            break;
    }
    driven.loop.wait(50);
    driven.loop.take_ended(driven.done);
    EXPECT_TRUE(driven.done.empty());
    EXPECT_TRUE(fs::is_empty(driven.files.folder()));
}

} // namespace
