/*
 * Blocks SIGINT and SIGTERM, then collects them with sigwait on a watcher thread until the
 * destructor wakes it to end.
 */
#include "stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <system_error>
#include <utility>

namespace {

sigset_t stop_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

stop_signals::stop_signals(std::function<void(int)> on_stop)
{
    const sigset_t set = stop_signal_set();
    // Done before the watcher starts, so that it inherits the mask; left unblocked, either signal
    // could end the process by default.
    if (const int error = ::pthread_sigmask(SIG_BLOCK, &set, nullptr))
        throw std::system_error(error, std::generic_category(), "pthread_sigmask");
    watcher_ = std::jthread([on_stop = std::move(on_stop)](std::stop_token stop) {
        const sigset_t set = stop_signal_set();
        int signal = 0;
        while (::sigwait(&set, &signal) == 0) {
            // The destructor wakes the thread with a signal of the set.
            if (stop.stop_requested())
                return;
            on_stop(signal);
        }
    });
}

stop_signals::~stop_signals()
{
    // Must precede the signal, or the woken watcher could call on_stop(SIGTERM).
    watcher_.request_stop();
    ::pthread_kill(watcher_.native_handle(), SIGTERM);
}
