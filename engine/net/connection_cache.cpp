// SPDX-License-Identifier: MIT
#include "engine/net/connection_cache.h"

#include <mutex>
#include <vector>

namespace {

// The caches no job holds, the one given back last at the end. They live as
// long as the process: what they keep open is the point of keeping them.
class connection_pool {
public:
    static connection_pool& instance()
    {
        static auto* pool = new connection_pool;
        return *pool;
    }

    CURLSH* take()
    {
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                CURLSH* warmest = free_.back();
                free_.pop_back();
                return warmest;
            }
        }
        return make_share();
    }

    void give_back(CURLSH* share)
    {
        std::lock_guard lock(mutex_);
        free_.push_back(share);
    }

private:
    // No lock functions: one thread at a time uses a cache it holds.
    static CURLSH* make_share()
    {
        CURLSH* share = curl_share_init();
        if (!share)
            return nullptr;
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        return share;
    }

    std::mutex mutex_;
    std::vector<CURLSH*> free_; // guarded by mutex_
};

} // namespace

connection_cache::~connection_cache()
{
    give_back();
}

void connection_cache::take()
{
    if (!share_)
        share_ = connection_pool::instance().take();
}

void connection_cache::give_back() noexcept
{
    if (!share_)
        return;
    try {
        connection_pool::instance().give_back(share_);
    } catch (...) {
        // No room to keep it: its connections are lost, not the job.
    }
    share_ = nullptr;
}
