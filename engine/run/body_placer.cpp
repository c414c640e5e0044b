// SPDX-License-Identifier: MIT
#include "engine/run/body_placer.h"

#include "engine/disk/created_files.h"
#include "engine/errors.h"
#include "engine/run/transfer_failure.h"

#include <utility>

namespace {

// Bodies this large are placed on the helper: writing one into the page
// cache would hold up the other transfers meanwhile.
constexpr std::uint64_t k_placed_apart_bytes = 256u << 10;
constexpr std::size_t k_most_bodies_with_helper = 10;

} // namespace

body_placer::body_placer(const std::string& folder, const retry_settings& retries, run_progress& progress,
                         track_queue& queue, std::function<void()> wake)
    : folder_(folder), retries_(retries), progress_(progress), queue_(queue), wake_(std::move(wake))
{
}

body_placer::~body_placer() = default;

bool body_placer::full() const
{
    return with_helper_ >= k_most_bodies_with_helper;
}

bool body_placer::idle() const
{
    std::lock_guard lock(due_mutex_);
    return with_helper_ == 0 && held_.empty() && due_.empty();
}

void body_placer::place(received_track received)
{
    // Shared, as a job handed to the helper is copied; only one copy ever runs.
    start(std::make_shared<placement>(placement{std::move(received)}));
}

void body_placer::start(std::shared_ptr<placement> taken)
{
    if (taken->received.body_size < k_placed_apart_bytes) {
        held_.push_back(std::move(taken));
        return;
    }
    ++with_helper_;
    helper_.run([this, taken] {
        place_now(taken);
        --with_helper_;
        wake_();
    });
}

void body_placer::place_held()
{
    // A placement tried again may add to the list while it is walked.
    std::vector<std::shared_ptr<placement>> held;
    held.swap(held_);
    for (const auto& taken : held)
        place_now(taken);
}

// On the driving thread for a small body, on the helper for a large one.
void body_placer::place_now(const std::shared_ptr<placement>& taken)
{
    received_track& received = taken->received;
    std::optional<transfer_failure> failure;
    try {
        received.body->place_into(received.file_name, std::move(received.track_fd));
    } catch (...) {
        failure = current_failure();
        const int tries = ++taken->tries;
        if (failure->out_of_descriptors() && tries < retries_.max_attempts && place_again_later(taken))
            return;
        if (tries > 1)
            failure = transfer_failure{failure->kind, 0, tries};
    }
    // The body's buffer goes back to the spares before the next track starts.
    received.body.reset();
    if (failure)
        remove_unused_track_file(folder_, received.file_name);
    progress_.track_ended(received.item, received.file_name, failure ? failure->reason() : std::string(), true);
    queue_.mark_ended();
}

// False once a stop has ended taking placements back.
bool body_placer::place_again_later(const std::shared_ptr<placement>& taken)
{
    {
        std::lock_guard lock(due_mutex_);
        if (closed_)
            return false;
        due_.push_back({std::chrono::steady_clock::now() + backoff_wait(taken->tries, retries_), taken});
    }
    wake_();
    return true;
}

void body_placer::start_due()
{
    std::vector<std::shared_ptr<placement>> due;
    {
        std::lock_guard lock(due_mutex_);
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(due_, [&](due_placement& waiting) {
            if (waiting.at > now)
                return false;
            due.push_back(std::move(waiting.taken));
            return true;
        });
    }
    for (auto& taken : due)
        start(std::move(taken));
}

std::optional<std::chrono::steady_clock::time_point> body_placer::next_due() const
{
    std::lock_guard lock(due_mutex_);
    std::optional<std::chrono::steady_clock::time_point> first;
    for (const auto& waiting : due_)
        if (!first || waiting.at < *first)
            first = waiting.at;
    return first;
}

void body_placer::drop_waiting()
{
    std::vector<due_placement> waiting;
    {
        std::lock_guard lock(due_mutex_);
        closed_ = true;
        waiting.swap(due_);
    }
    for (auto& placing : waiting)
        drop(*placing.taken);
}

void body_placer::drop(placement& taken)
{
    taken.received.body.reset();
    remove_unused_track_file(folder_, taken.received.file_name);
    progress_.track_dropped();
    queue_.mark_ended();
}
