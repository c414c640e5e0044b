// SPDX-License-Identifier: MIT
#pragma once

#include "engine/course/track.h"
#include "engine/disk/body_spool.h"
#include "engine/disk/unique_fd.h"
#include "engine/net/retry_policy.h"
#include "engine/run/job_thread.h"
#include "engine/run/run_progress.h"
#include "engine/run/track_queue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A track whose body was received whole, on its way into its file.
struct received_track {
    track item;
    std::string file_name;
    std::unique_ptr<body_spool> body;
    std::uint64_t body_size = 0;
    // What open_track_file() opened; empty where the file is made as the body is placed.
    unique_fd track_fd;
};

// Puts whole bodies into their files and ends their tracks: small ones on
// the thread that drives the transfers, once the next requests are out, and
// large ones on a helper thread, so that writing a megabyte into the page
// cache does not hold up the other transfers. A placement that finds no file
// descriptor free is tried again after a wait, as a request would be; the
// body waits with it. Used from the driving thread, but for what the helper
// does itself.
class body_placer {
public:
    // `wake` makes the driving thread look at the placer again: a large body
    // was placed, or a placement is waiting to be tried again.
    body_placer(const std::string& folder, const retry_settings& retries, run_progress& progress,
                track_queue& queue, std::function<void()> wake);
    // Waits for the bodies the helper is placing.
    ~body_placer();
    body_placer(const body_placer&) = delete;
    body_placer& operator=(const body_placer&) = delete;

    // Whether so many bodies wait for the helper that no further track should
    // start: bodies come faster than they are written out, and those held
    // stay bounded, their buffers going round.
    bool full() const;

    // Whether nothing is held, being placed or waiting to be placed again.
    bool idle() const;

    // Takes a body received whole: a large one goes to the helper at once, a
    // small one waits for place_held().
    void place(received_track received);

    // Places the small bodies held, in the calling thread.
    void place_held();

    // Hands on again the placements whose wait after running out of
    // descriptors has passed.
    void start_due();

    // When the first placement waiting to be tried again is due.
    std::optional<std::chrono::steady_clock::time_point> next_due() const;

    // For a stop: the placements waiting to be tried again are dropped (their
    // tracks count neither as ended nor as failed) and none is taken back.
    void drop_waiting();

private:
    struct placement {
        received_track received;
        // Tries of placing it made so far.
        int tries = 0;
    };
    struct due_placement {
        std::chrono::steady_clock::time_point at;
        std::shared_ptr<placement> taken;
    };
    void start(std::shared_ptr<placement> taken);
    void place_now(const std::shared_ptr<placement>& taken);
    bool place_again_later(const std::shared_ptr<placement>& taken);
    void drop(placement& taken);

    const std::string& folder_;
    const retry_settings& retries_;
    run_progress& progress_;
    track_queue& queue_;
    const std::function<void()> wake_;
    std::atomic<std::size_t> with_helper_{0};
    // Small bodies received whole, placed once the next requests are out.
    std::vector<std::shared_ptr<placement>> held_;
    mutable std::mutex due_mutex_;
    // Guarded by due_mutex_: placements waiting to be tried again, and
    // whether a stop has ended taking them.
    std::vector<due_placement> due_;
    bool closed_ = false;
    // Last: its destructor waits for the bodies still being placed, which
    // use the rest.
    job_thread helper_;
};
