// Starts the real program on the offscreen platform, has it download a course
// whose tracks never finish, closes its window and checks that the process
// ends at once. The program is driven from outside by the close driver library
// (close_driver.cpp), loaded with LD_PRELOAD and ordered through its stdin.

#include "course_fixture.h"
#include "loopback_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// The program's environment: ours, on the offscreen platform, with the driver
// preloaded. Under AddressSanitizer the driver comes before the sanitizer's
// runtime in the load order, which the runtime refuses unless told not to
// check; the option is ignored by builds without it.
std::vector<std::string> make_program_environment()
{
    std::vector<std::string> environment;
    std::string asan_options = "verify_asan_link_order=0";
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view line(*entry);
        if (line.starts_with("QT_QPA_PLATFORM=") || line.starts_with("LD_PRELOAD="))
            continue;
        if (line.starts_with("ASAN_OPTIONS=")) {
            asan_options = std::string(line.substr(std::strlen("ASAN_OPTIONS="))) + ":" + asan_options;
            continue;
        }
        environment.emplace_back(line);
    }
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    environment.push_back(std::string("LD_PRELOAD=") + CLOSE_DRIVER_PATH);
    environment.push_back("ASAN_OPTIONS=" + asan_options);
    return environment;
}

// The program as a child process: its stdin is a pipe the test writes orders
// to, its stdout and stderr go to a log file. Killed if still running when
// the object goes.
class running_program {
public:
    running_program(const char* path, const std::string& log_path)
    {
        int orders[2];
        if (::pipe2(orders, O_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe2");
        orders_ = orders[1];

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, orders[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

        const std::vector<std::string> environment = make_program_environment();
        std::vector<char*> envp;
        for (const std::string& line : environment)
            envp.push_back(const_cast<char*>(line.c_str()));
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(path), nullptr};

        const int spawned = posix_spawn(&pid_, path, &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(orders[0]);
        if (spawned != 0) {
            ::close(orders_);
            throw std::system_error(spawned, std::generic_category(), path);
        }
    }

    ~running_program()
    {
        if (!exit_status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(orders_);
    }

    running_program(const running_program&) = delete;
    running_program& operator=(const running_program&) = delete;

    bool send(std::string_view text)
    {
        return ::write(orders_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    // The wait status once the process has ended, polling for at most `limit`.
    std::optional<int> wait_for_end(std::chrono::milliseconds limit)
    {
        wait_for(
            [this] {
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) == pid_)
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

TEST(close_while_downloading, program_ends_at_once_when_window_closes)
{
    temporary_working_dir working_dir;
    const auto give_up = steady::now() + 60s;
    std::atomic<int> tracks_started{0};
    loopback_server server;

    std::vector<std::pair<std::string, std::string>> tracks;
    for (int i = 1; i <= 12; ++i) {
        const std::string n = std::to_string(i);
        tracks.emplace_back("'track " + n + "'", server.address("/audio/t" + n + ".m4a"));
        // A few bytes of body, then an open connection that sends nothing more.
        server.answer_with("/audio/T" + n + ".mp3", [&](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("audio/mpeg", [&](std::size_t offset, httplib::DataSink& sink) {
                if (offset == 0) {
                    ++tracks_started;
                    return sink.write("ID3", 3);
                }
                if (server.stopping() || steady::now() > give_up)
                    return false;
                std::this_thread::sleep_for(10ms);
                return true;
            });
        });
    }
    server.answer("/course", make_course_page("endless", server.address("/list.js")));
    server.answer("/list.js", make_track_script(tracks));

    const std::string log_path = (working_dir.path() / "program.log").string();
    const auto program_log = [&] { return "program output:\n" + read_file_bytes(log_path); };
    running_program program(COURSE_DOWNLOADER_PATH, log_path);
    ASSERT_TRUE(program.send(server.address("/course") + "\n"));

    ASSERT_TRUE(wait_for([&] { return tracks_started.load() >= 10; }, 30s))
        << tracks_started.load() << " tracks started\n" << program_log();
    ASSERT_FALSE(program.wait_for_end(0ms)) << program_log();

    ASSERT_TRUE(program.send("close\n"));
    const std::optional<int> status = program.wait_for_end(5s);
    ASSERT_TRUE(status) << "still running 5 s after its window was closed\n" << program_log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "wait status " << *status << "\n" << program_log();
    EXPECT_EQ(tracks_started.load(), 10);
}

} // namespace
