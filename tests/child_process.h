#pragma once

#include "loopback_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

extern char** environ;

// This process's environment with the lines in `changes` ("NAME=value") in
// place of its own. A preloaded library comes before AddressSanitizer's
// runtime in the load order, which the runtime refuses unless told not to
// check; the option is ignored by builds without it.
inline std::vector<std::string> environment_with(const std::vector<std::string>& changes)
{
    const auto name_of = [](std::string_view line) { return line.substr(0, line.find('=') + 1); };
    std::vector<std::string> environment;
    std::string asan_options = "verify_asan_link_order=0";
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view line(*entry);
        if (line.starts_with("ASAN_OPTIONS=")) {
            asan_options = std::string(line.substr(std::strlen("ASAN_OPTIONS="))) + ":" + asan_options;
            continue;
        }
        bool changed = false;
        for (const auto& change : changes)
            changed = changed || name_of(change) == name_of(line);
        if (!changed)
            environment.emplace_back(line);
    }
    environment.insert(environment.end(), changes.begin(), changes.end());
    environment.push_back("ASAN_OPTIONS=" + asan_options);
    return environment;
}

// A program as a child process: its stdin is a pipe the test may write to,
// its stdout and stderr go to a log file. Killed if still running when the
// object goes.
class child_process {
public:
    child_process(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                  const std::string& log_path)
    {
        int orders[2];
        if (::pipe2(orders, O_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe2");
        orders_ = orders[1];

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, orders[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

        std::vector<char*> envp;
        for (const std::string& line : environment)
            envp.push_back(const_cast<char*>(line.c_str()));
        envp.push_back(nullptr);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);

        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(orders[0]);
        if (spawned != 0) {
            ::close(orders_);
            throw std::system_error(spawned, std::generic_category(), arguments[0]);
        }
    }

    ~child_process()
    {
        if (!exit_status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(orders_);
    }

    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    bool send(std::string_view text)
    {
        return ::write(orders_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    void signal(int number) { ::kill(pid_, number); }

    // The wait status once the process has ended, polling for at most `limit`.
    std::optional<int> wait_for_end(std::chrono::milliseconds limit)
    {
        wait_for(
            [this] {
                int status = 0;
                if (!exit_status_ && ::waitpid(pid_, &status, WNOHANG) == pid_)
                    exit_status_ = status;
                return exit_status_.has_value();
            },
            limit);
        return exit_status_;
    }

private:
    pid_t pid_ = -1;
    int orders_ = -1;
    std::optional<int> exit_status_;
};
