#include "stop_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

// The handler may run on any thread and may only do what is safe in a signal
// handler: note the signal and wake the GUI thread through a pipe.
volatile std::sig_atomic_t received_signal = 0;
int wake_fds[2] = {-1, -1};

extern "C" void on_stop_signal(int number)
{
    const int saved_errno = errno;
    received_signal = number;
    const char byte = 0;
    [[maybe_unused]] const ssize_t ignored = ::write(wake_fds[1], &byte, 1);
    errno = saved_errno;
}

} // namespace

void quit_on_stop_signals()
{
    if (::pipe2(wake_fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(wake_fds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char drained[64];
        while (::read(wake_fds[0], drained, sizeof drained) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int received_stop_signal()
{
    return received_signal;
}
