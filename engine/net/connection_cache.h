// SPDX-License-Identifier: MIT
#pragma once

#include <curl/curl.h>

// The connections, TLS sessions and name look-ups that every client of one
// job shares while the job holds them: the tracks go over the connection the
// page and the script were read on, and a job after it on the same host
// finds them still open. libcurl's shared connection cache must not be used
// by two threads at once, so a job holds one of a pool of them only while it
// runs (connection_lease), and a job that comes later takes the one given
// back last. Holds no cookies, so nothing a site set reaches the next job.
// Used by one thread at a time.
class connection_cache {
public:
    connection_cache() = default;
    // Gives back what it still holds.
    ~connection_cache();
    connection_cache(const connection_cache&) = delete;
    connection_cache& operator=(const connection_cache&) = delete;

    // The libcurl share of the cache held now; null between leases.
    CURLSH* share() const noexcept { return share_; }

private:
    friend class connection_lease;
    void take();
    void give_back() noexcept;

    CURLSH* share_ = nullptr;
};

// Holds one of the pooled caches in `cache` for its own life; the clients of
// the job must all be made and ended within it. Without memory for a cache,
// `cache` stays empty and each client keeps its own connections.
class connection_lease {
public:
    explicit connection_lease(connection_cache& cache) : cache_(cache) { cache_.take(); }
    ~connection_lease() { cache_.give_back(); }
    connection_lease(const connection_lease&) = delete;
    connection_lease& operator=(const connection_lease&) = delete;

private:
    connection_cache& cache_;
};
