// SPDX-License-Identifier: MIT
#include "engine/jobs/stop_signals.h"

#include "engine/disk/stop_gate.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace {

sigset_t set_of(std::initializer_list<int> signals)
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : signals)
        sigaddset(&set, signal);
    return set;
}

} // namespace

void block_stop_signals(std::initializer_list<int> signals)
{
    const sigset_t set = set_of(signals);
    // pthread_sigmask returns its error number instead of setting errno, so that result goes into
    // the exception.
    if (const int error = ::pthread_sigmask(SIG_BLOCK, &set, nullptr))
        throw std::system_error(error, std::generic_category(), "pthread_sigmask");
}

stop_signals::stop_signals(std::function<void(int)> on_stop, std::initializer_list<int> signals)
    : set_(set_of(signals)), wake_signal_(*signals.begin())
{
    // Must come before the watcher starts, which inherits the mask: sigwait needs its signals
    // blocked.
    block_stop_signals(signals);
    watcher_ = std::jthread([this, on_stop = std::move(on_stop)](std::stop_token stop) {
        int signal = 0;
        while (::sigwait(&set_, &signal) == 0) {
            // The destructor wakes the thread with a signal of the set.
            if (stop.stop_requested())
                return;
            on_stop(signal);
        }
    });
}

stop_signals::~stop_signals()
{
    // Requested before the wake-up signal, so the watcher finds it on leaving sigwait and returns
    // without calling on_stop; destroying the jthread then joins it.
    watcher_.request_stop();
    ::pthread_kill(watcher_.native_handle(), wake_signal_);
}

void end_program(int status, const std::function<void()>& last_words)
{
    stop_placing_bodies();
    if (last_words)
        last_words();
    // _Exit runs no destructors or atexit handlers and may leave stdio buffers unwritten, hence
    // the flush.
    std::fflush(nullptr);
    std::_Exit(status);
}
