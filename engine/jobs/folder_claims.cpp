// SPDX-License-Identifier: MIT
#include "engine/jobs/folder_claims.h"

#include <mutex>
#include <set>
#include <utility>

namespace {

struct claimed_folders {
    std::mutex mutex;
    std::set<std::string> folders;
};

// Lives until the process ends: jobs on detached threads may still hold claims.
claimed_folders& claimed()
{
    static auto* folders = new claimed_folders;
    return *folders;
}

} // namespace

folder_claim::folder_claim(std::string folder)
{
    auto& all = claimed();
    std::lock_guard lock(all.mutex);
    if (all.folders.insert(folder).second)
        folder_ = std::move(folder);
}

folder_claim::~folder_claim()
{
    release();
}

folder_claim::folder_claim(folder_claim&& other) noexcept : folder_(std::exchange(other.folder_, {})) {}

folder_claim& folder_claim::operator=(folder_claim&& other) noexcept
{
    if (this != &other) {
        release();
        folder_ = std::exchange(other.folder_, {});
    }
    return *this;
}

void folder_claim::release()
{
    if (folder_.empty())
        return;
    auto& all = claimed();
    std::lock_guard lock(all.mutex);
    all.folders.erase(folder_);
    folder_.clear();
}
