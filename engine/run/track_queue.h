// SPDX-License-Identifier: MIT
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "engine/course/track.h"

// First-in-first-out queue of tracks that also counts the tracks added and not
// yet marked ended. Safe to call from any thread.
class track_queue {
public:
    void put(track item)
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
        ++unfinished_;
    }

    // The track at the front, or nothing when the queue is empty.
    std::optional<track> try_take()
    {
        std::lock_guard lock(mutex_);
        if (items_.empty())
            return std::nullopt;
        track item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    // Removes the tracks not yet taken, as though each had been taken and
    // marked ended.
    void drop_waiting()
    {
        std::lock_guard lock(mutex_);
        unfinished_ -= items_.size();
        items_.clear();
        if (unfinished_ == 0)
            all_ended_.notify_all();
    }

    // Called once for every taken track, after its attempt is over.
    void mark_ended()
    {
        std::lock_guard lock(mutex_);
        if (unfinished_ > 0 && --unfinished_ == 0)
            all_ended_.notify_all();
    }

    // Blocks until every track ever added has been marked ended; returns at once
    // if none was added.
    void wait_all()
    {
        std::unique_lock lock(mutex_);
        all_ended_.wait(lock, [this] { return unfinished_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable all_ended_;
    std::deque<track> items_;
    std::size_t unfinished_ = 0;
};
