// SPDX-License-Identifier: MIT
#pragma once

#include "wait_for.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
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

// How a child process is started.
// An XDG_RUNTIME_DIR line for a program of the window's under test: a
// folder of its own in `parent` (made, as the desktop makes it, for the user
// alone), so what the program keeps there never meets a copy the user runs.
inline std::string private_session(const std::filesystem::path& parent)
{
    const std::filesystem::path folder = parent / "runtime";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    return "XDG_RUNTIME_DIR=" + folder.string();
}

struct child_options {
    // "NAME=value" lines in place of this process's own.
    std::vector<std::string> environment_changes;
    // Standard input reads this text and then its end; without it, standard
    // input is a pipe that send() writes to and that stays open.
    std::optional<std::string> input;
    // Standard output and error are appended to this file; without it each
    // is caught in a file of its own, for out() and err().
    std::optional<std::string> log_path;
    // Standard input, output and error are one pseudo-terminal instead, whose
    // output read_until() collects; `input` and `log_path` are not used.
    bool terminal = false;
    // The terminal's width in columns; 0 leaves it unknown to the program.
    unsigned short terminal_columns = 0;
};

// A program run as a child process of a test, in the test's working
// directory. Killed if still running when the object goes.
class child_process {
public:
    explicit child_process(const std::vector<std::string>& arguments, const child_options& options = {})
    {
        const std::vector<std::string> environment = environment_with(options.environment_changes);
        std::vector<char*> envp;
        for (const std::string& line : environment)
            envp.push_back(const_cast<char*>(line.c_str()));
        envp.push_back(nullptr);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);

        if (options.terminal)
            start_on_terminal(argv, envp, options.terminal_columns);
        else
            spawn(argv, envp, options);
    }

    ~child_process()
    {
        if (!exit_status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (const int fd : {input_, out_, err_, terminal_})
            if (fd >= 0)
                ::close(fd);
    }

    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    // Writes to standard input, when it was left open.
    bool send(std::string_view text)
    {
        return ::write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    void signal(int number) { ::kill(pid_, number); }

    // The wait status once the process has ended, polling for at most `limit`.
    std::optional<int> wait_for_end(std::chrono::milliseconds limit = std::chrono::seconds(60))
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

    // What the program wrote to standard output and error so far, when they
    // are caught apart.
    std::string out() const { return read_capture_file(out_); }
    std::string err() const { return read_capture_file(err_); }

    // On a terminal: reads what the program writes until `done(text so far)`
    // holds, for at most `limit`. Returns whether it held.
    template <class Predicate>
    bool read_until(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done(text_)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= std::chrono::milliseconds(0))
                return false;
            pollfd ready{terminal_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::read(terminal_, buffer, sizeof buffer);
            // EIO once the program has ended and the terminal has no writer.
            if (got <= 0)
                return done(text_);
            text_.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }

    // On a terminal: everything read_until() has read so far.
    const std::string& text() const { return text_; }

    // On a terminal: makes it `columns` wide, as a terminal window made
    // narrower or wider does; the program is sent SIGWINCH.
    void resize_terminal(unsigned short columns)
    {
        const winsize size{.ws_row = 24, .ws_col = columns, .ws_xpixel = 0, .ws_ypixel = 0};
        if (::ioctl(terminal_, TIOCSWINSZ, &size) != 0)
            throw std::system_error(errno, std::generic_category(), "TIOCSWINSZ");
    }

private:
    void spawn(const std::vector<char*>& argv, const std::vector<char*>& envp, const child_options& options)
    {
        int feed[2];
        if (::pipe2(feed, O_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe2");
        input_ = feed[1];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, feed[0], STDIN_FILENO);
        if (options.log_path) {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.log_path->c_str(),
                                             O_WRONLY | O_CREAT | O_APPEND, 0600);
            posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        } else {
            out_ = make_capture_file();
            err_ = make_capture_file();
            posix_spawn_file_actions_adddup2(&actions, out_, STDOUT_FILENO);
            posix_spawn_file_actions_adddup2(&actions, err_, STDERR_FILENO);
        }
        // Every signal at its default action, as a shell starts a program,
        // also those this test process ignores (SIGPIPE, below).
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        const int spawned = ::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(feed[0]);
        if (spawned != 0) {
            for (const int fd : {input_, out_, err_})
                if (fd >= 0)
                    ::close(fd);
            throw std::system_error(spawned, std::generic_category(), argv[0]);
        }
        if (options.input) {
            // Inputs in these tests fit a pipe's buffer; a program that does
            // not read its input ends the write with EPIPE, which the test's
            // result shows.
            ::signal(SIGPIPE, SIG_IGN);
            (void)::write(input_, options.input->data(), options.input->size());
            ::close(input_);
            input_ = -1;
        }
    }

    void start_on_terminal(const std::vector<char*>& argv, const std::vector<char*>& envp, unsigned short columns)
    {
        // Output processing off, so every carriage return seen is the program's own.
        termios settings{};
        cfmakeraw(&settings);
        const unsigned short rows = columns == 0 ? 0 : 24;
        winsize size{.ws_row = rows, .ws_col = columns, .ws_xpixel = 0, .ws_ypixel = 0};
        pid_ = ::forkpty(&terminal_, nullptr, &settings, &size);
        if (pid_ < 0)
            throw std::system_error(errno, std::generic_category(), "forkpty");
        if (pid_ == 0) {
            ::signal(SIGPIPE, SIG_DFL);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }

    // An unnamed file to catch a stream of the program.
    static int make_capture_file()
    {
        const int fd = ::open(std::filesystem::temp_directory_path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0)
            throw std::system_error(errno, std::generic_category(), "O_TMPFILE");
        return fd;
    }

    static std::string read_capture_file(int fd)
    {
        std::string text;
        char buffer[4096];
        for (off_t offset = 0;;) {
            const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
            if (got <= 0)
                return text;
            text.append(buffer, static_cast<std::size_t>(got));
            offset += got;
        }
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int out_ = -1;
    int err_ = -1;
    int terminal_ = -1;
    std::string text_;
    std::optional<int> exit_status_;
};
