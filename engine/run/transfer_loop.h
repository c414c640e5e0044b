// SPDX-License-Identifier: MIT
#pragma once

#include "engine/disk/unique_fd.h"
#include "engine/net/curl_handles.h"

#include <curl/curl.h>

#include <cstddef>
#include <vector>

// Transfers driven from one thread on one libcurl multi handle: one thread
// waking once for whatever has arrived costs less CPU than a thread per
// transfer each waking for its own answer. libcurl is told which socket is
// ready (its socket interface on an epoll set), since asking it to look at
// every transfer after each wake-up costs a poll of them all. Knows nothing
// of what is transferred: it takes easy handles and hands back those that
// ended. Used from one thread, but for wake().
class transfer_loop {
public:
    // Keeps up to `kept_connections` connections open between transfers.
    // Throws fetch_error when the loop's own descriptors cannot be made.
    explicit transfer_loop(std::size_t kept_connections);
    // Lets go of the handles still added, which must still exist.
    ~transfer_loop();
    transfer_loop(const transfer_loop&) = delete;
    transfer_loop& operator=(const transfer_loop&) = delete;

    // Starts the transfer `handle` is set up for; throws fetch_error.
    void add(CURL* handle);
    // Ends a transfer under way where it stands.
    void remove(CURL* handle);

    struct ended_transfer {
        CURL* handle;
        CURLcode result;
    };
    // Takes the transfers that ended out of the loop, appending them to `ended`.
    void take_ended(std::vector<ended_transfer>& ended);

    // Runs libcurl's deadlines that are due (a request to send at once,
    // connect and stall limits).
    void run_due_timers();

    // How long libcurl may sleep before its next deadline; -1 for none.
    long libcurl_wait_ms();

    // Sleeps until a socket is ready, `longest_ms` passes or the loop is
    // woken, and hands libcurl what is ready.
    void wait(long longest_ms);

    // Ends the sleep in wait() now, or the next one at once. Safe from any thread.
    void wake();

private:
    static int on_socket(CURL*, curl_socket_t socket, int what, void* user, void* watched);

    // The sockets libcurl asked to be watched, and the wake-up; before the
    // multi handle, whose clean-up lets its sockets go.
    unique_fd ready_sockets_;
    unique_fd wake_;
    curl_multi_ptr multi_;
    std::vector<CURL*> added_;
};
