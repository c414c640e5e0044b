// SPDX-License-Identifier: MIT
#pragma once

#include "course_fixture.h"
#include "loopback_server.h"
#include "wait_for.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A course on a server of its own whose tracks "t0", "t1", … have bodies of
// track_body(track, body_size): the first `whole_count` arrive whole, the rest
// send the first half of their body and then hang until the server stops (a
// minute at most). Once as many hang as a job has transfers, each transfer
// holds half a body.
class half_hanging_course {
public:
    half_hanging_course(const std::string& title, std::size_t track_count, std::size_t whole_count,
                        std::size_t body_size)
    {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::vector<std::pair<std::string, std::string>> tracks;
        for (std::size_t i = 0; i < track_count; ++i) {
            tracks.emplace_back("t" + std::to_string(i), "/t/" + std::to_string(i) + ".m4a");
            const std::string path = "/t/" + std::to_string(i) + ".mp3";
            if (i < whole_count) {
                server_.answer(path, track_body(i, body_size), 200, "audio/mpeg");
                continue;
            }
            server_.answer_with(path, [this, i, body_size, give_up](const httplib::Request&,
                                                                    httplib::Response& response) {
                response.set_content_provider(
                    body_size, "audio/mpeg",
                    [this, i, body_size, give_up](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        if (offset == 0) {
                            const std::string half = track_body(i, body_size).substr(0, body_size / 2);
                            sink.write(half.data(), half.size());
                            ++hanging_;
                        }
                        wait_for([&] { return server_.stopping(); },
                                 std::chrono::duration_cast<std::chrono::milliseconds>(
                                     give_up - std::chrono::steady_clock::now()));
                        return false;
                    });
            });
        }
        page_ = serve_course(server_, title, tracks);
    }

    half_hanging_course(const half_hanging_course&) = delete;
    half_hanging_course& operator=(const half_hanging_course&) = delete;

    const std::string& page() const { return page_; }
    // How many tracks have sent half their body and hang.
    int hanging() const { return hanging_; }

private:
    // Before the server, so that it outlives the server's handlers.
    std::atomic<int> hanging_{0};
    loopback_server server_;
    std::string page_;
};
