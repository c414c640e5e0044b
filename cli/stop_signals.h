#pragma once

#include <functional>
#include <thread>

// Turns SIGINT and SIGTERM into a call of `on_stop(signal)` on a thread of its
// own, where anything may be done, unlike in a signal handler; `on_stop` is
// expected to end the process. Construct it before any other thread starts:
// it blocks both signals in the calling thread, and threads started later
// inherit that.
class stop_signals {
public:
    explicit stop_signals(std::function<void(int)> on_stop);
    ~stop_signals();
    stop_signals(const stop_signals&) = delete;
    stop_signals& operator=(const stop_signals&) = delete;

private:
    std::jthread watcher_;
};
