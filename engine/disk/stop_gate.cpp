// SPDX-License-Identifier: MIT
#include "engine/disk/stop_gate.h"

#include "engine/disk/created_files.h"

#include <condition_variable>
#include <mutex>

namespace {

struct placing_state {
    std::mutex mutex;
    std::condition_variable all_left;
    int placing = 0;
    bool stopped = false;
};

// Never destroyed: threads may still pass the gate while the process ends.
placing_state& state()
{
    static auto* shared = new placing_state;
    return *shared;
}

} // namespace

placing_pass::placing_pass()
{
    auto& shared = state();
    std::unique_lock lock(shared.mutex);
    // Once stopped, for good: the process is about to end.
    shared.all_left.wait(lock, [&shared] { return !shared.stopped; });
    ++shared.placing;
}

placing_pass::~placing_pass()
{
    auto& shared = state();
    std::lock_guard lock(shared.mutex);
    if (--shared.placing == 0)
        shared.all_left.notify_all();
}

void stop_placing_bodies()
{
    auto& shared = state();
    std::unique_lock lock(shared.mutex);
    shared.stopped = true;
    shared.all_left.wait_for(lock, k_placing_grace, [&shared] { return shared.placing == 0; });
    lock.unlock();
    // Tracks still in flight will never get their bodies.
    remove_unused_track_files();
}
