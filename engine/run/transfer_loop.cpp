// SPDX-License-Identifier: MIT
#include "engine/run/transfer_loop.h"

#include "engine/errors.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

namespace {

// Every socket of the transfers and the wake-up at once, with room to spare.
constexpr int k_events_at_once = 16;

} // namespace

transfer_loop::transfer_loop(std::size_t kept_connections)
    : ready_sockets_(epoll_create1(EPOLL_CLOEXEC)), wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      multi_(curl_multi_init())
{
    if (!multi_)
        throw fetch_error(failure_kind::download_failed, "cannot create an HTTP multi handle");
    if (!ready_sockets_ || !wake_)
        throw fetch_error(errno == EMFILE || errno == ENFILE ? failure_kind::too_many_open_files
                                                             : failure_kind::download_failed,
                          "cannot wait for the transfers' sockets");
    epoll_event wake_event{};
    wake_event.events = EPOLLIN;
    wake_event.data.fd = wake_.get();
    if (epoll_ctl(ready_sockets_.get(), EPOLL_CTL_ADD, wake_.get(), &wake_event) != 0)
        throw fetch_error(failure_kind::download_failed, "cannot wait for the transfers' sockets");
    curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, on_socket);
    curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETDATA, this);
    // A kept connection for every transfer: with fewer, one waiting between
    // tries would close one that another opens again.
    curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, static_cast<long>(kept_connections));
    // A server speaking HTTP/2 carries the transfers to it on one connection:
    // over a link, the tracks then wait for no handshake of their own.
    curl_multi_setopt(multi_.get(), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
}

transfer_loop::~transfer_loop()
{
    for (CURL* handle : added_)
        curl_multi_remove_handle(multi_.get(), handle);
}

void transfer_loop::add(CURL* handle)
{
    added_.reserve(added_.size() + 1);
    if (curl_multi_add_handle(multi_.get(), handle) != CURLM_OK)
        throw fetch_error(failure_kind::download_failed, "cannot start the transfer");
    added_.push_back(handle);
}

void transfer_loop::remove(CURL* handle)
{
    curl_multi_remove_handle(multi_.get(), handle);
    std::erase(added_, handle);
}

void transfer_loop::take_ended(std::vector<ended_transfer>& ended)
{
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL* handle = message->easy_handle;
        const CURLcode result = message->data.result;
        remove(handle);
        ended.push_back({handle, result});
    }
}

// libcurl's deadlines are asked for rather than told through its timer
// callback, which is not called again for a deadline it has told of once: one
// that has not quite passed when looked at would then wait for the next answer.
void transfer_loop::run_due_timers()
{
    if (libcurl_wait_ms() != 0)
        return;
    int running = 0;
    curl_multi_socket_action(multi_.get(), CURL_SOCKET_TIMEOUT, 0, &running);
}

long transfer_loop::libcurl_wait_ms()
{
    long wait = -1;
    curl_multi_timeout(multi_.get(), &wait);
    return wait;
}

void transfer_loop::wait(long longest_ms)
{
    std::array<epoll_event, k_events_at_once> events;
    const int ready = epoll_wait(ready_sockets_.get(), events.data(), static_cast<int>(events.size()), longest_ms);
    for (int i = 0; i < ready; ++i) {
        const int fd = events[i].data.fd;
        if (fd == wake_.get()) {
            std::uint64_t wakes = 0;
            [[maybe_unused]] const auto drained = read(fd, &wakes, sizeof wakes);
            continue;
        }
        const std::uint32_t happened = events[i].events;
        int action = ((happened & EPOLLIN) ? CURL_CSELECT_IN : 0) | ((happened & EPOLLOUT) ? CURL_CSELECT_OUT : 0);
        if (action == 0)
            action = CURL_CSELECT_ERR;
        int running = 0;
        curl_multi_socket_action(multi_.get(), fd, action, &running);
    }
    run_due_timers();
}

void transfer_loop::wake()
{
    const std::uint64_t one = 1;
    // A full counter already wakes the loop.
    [[maybe_unused]] const auto written = write(wake_.get(), &one, sizeof one);
}

// libcurl asks for a socket to be watched for reading or writing, or no more.
int transfer_loop::on_socket(CURL*, curl_socket_t socket, int what, void* user, void* watched)
{
    auto& loop = *static_cast<transfer_loop*>(user);
    const int set = loop.ready_sockets_.get();
    if (what == CURL_POLL_REMOVE) {
        epoll_ctl(set, EPOLL_CTL_DEL, socket, nullptr);
        return 0;
    }
    epoll_event event{};
    event.events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
    event.data.fd = socket;
    if (watched) {
        if (epoll_ctl(set, EPOLL_CTL_MOD, socket, &event) == 0 || errno != ENOENT)
            return 0;
    }
    // A socket closed without being let go, whose number came back, is still
    // watched: it is changed rather than added.
    if (epoll_ctl(set, EPOLL_CTL_ADD, socket, &event) != 0 && errno == EEXIST)
        epoll_ctl(set, EPOLL_CTL_MOD, socket, &event);
    curl_multi_assign(loop.multi_.get(), socket, &loop);
    return 0;
}
