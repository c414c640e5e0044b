// SPDX-License-Identifier: MIT
#pragma once

#include <signal.h>

#include <functional>
#include <initializer_list>
#include <thread>

// How both programs stop. A stop signal is received by a thread of its own,
// where anything may be done, unlike in a signal handler; each program says
// what a stop does; and the process ends the one way below.

// The signals that stop a program as closing its window does.
inline constexpr std::initializer_list<int> k_stop_signals = {SIGINT, SIGTERM};

// Blocks `signals` in the calling thread, and so in every thread it starts
// afterwards: none of them can then end the process where it stands, and only
// a stop_signals thread receives them. Call before any thread starts, also
// those a library starts on its own.
void block_stop_signals(std::initializer_list<int> signals = k_stop_signals);

// Turns each of `signals` (one or more) into a call of `on_stop(signal)` on
// a thread of its own, for as long as the object lives. Blocks them in the
// calling thread first (block_stop_signals), so constructed before any other
// thread starts it needs nothing more.
class stop_signals {
public:
    explicit stop_signals(std::function<void(int)> on_stop, std::initializer_list<int> signals = k_stop_signals);
    ~stop_signals();
    stop_signals(const stop_signals&) = delete;
    stop_signals& operator=(const stop_signals&) = delete;

private:
    sigset_t set_;
    int wake_signal_;
    std::jthread watcher_;
};

// The status a program stopped by `signal` ends with: the one a shell reports
// for a process that `signal` killed (130 for SIGINT, 143 for SIGTERM).
constexpr int stopped_status(int signal)
{
    return 128 + signal;
}

// Ends the process at once with `status`, once the bodies already being
// placed into their files are whole (for k_placing_grace at most) and
// `last_words` have been said: the download jobs still running are abandoned,
// and nothing they still use is destroyed. Call from any thread.
[[noreturn]] void end_program(int status, const std::function<void()>& last_words = {});
