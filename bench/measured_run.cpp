// SPDX-License-Identifier: MIT
// Runs a command and writes its resource use to a file: CPU seconds (user +
// system, in microseconds, of the command and whatever it waited for) and peak
// RSS in KiB. /usr/bin/time -v prints user and system time cut to 10 ms each,
// a step of several per cent of a run of 0.2 s; and a child started straight
// from the benchmark's Python would count the interpreter's memory as its
// peak, which the kernel carries over an exec. Exits as the command did.
//   bench_measured_run OUTPUT COMMAND [ARGUMENT...]
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTPUT COMMAND [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 2;
    }
    if (child == 0) {
        // The benchmark kills a run that hangs by killing this process.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        execvp(argv[2], argv + 2);
        std::perror(argv[2]);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("wait4");
            return 2;
        }
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 2;
    }
    const long long cpu_us = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec
                             + usage.ru_stime.tv_usec;
    std::fprintf(out, "%lld.%06lld %ld\n", cpu_us / 1000000, cpu_us % 1000000, usage.ru_maxrss);
    if (std::fclose(out) != 0)
        return 2;
    if (WIFSIGNALED(status)) {
        // Ended by a signal as the command was, so the caller sees which.
        std::signal(WTERMSIG(status), SIG_DFL);
        std::raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
