// SPDX-License-Identifier: MIT
// Loaded into a downloading process with LD_PRELOAD, so a test can stop it
// while a body is being placed into its track file, with no test hook in the
// program itself. It watches the calls that place a body: a write or an
// in-kernel copy into an open file whose name ends in ".mp3" ("append"), a
// write into a track file moved out of its name to be filled ("fill", the
// program's own ".body-" names), a rename onto a name ending in ".mp3"
// ("rename"), and a link of a written file to such a name ("link").
//
// Orders come from the environment:
//   PLACING_TRACE=<file>      appends "begin <op> <name>" and "end <op> <name>"
//                             lines around each watched call
//   PLACING_PAUSE=<op>:<name> the first watched call of that kind on that file
//                             name (any name when empty) does half its work,
//                             writes "paused <op> <name>" to the trace and
//                             then waits, for at most two minutes, to be killed
//   PLACING_SLOW_MS=<n>       every watched call takes about n ms longer, its
//                             work done in eight steps

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

namespace {

using pwrite_function = ssize_t (*)(int, const void*, size_t, off_t);
using copy_function = ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned);
using rename_function = int (*)(const char*, const char*);
using renameat2_function = int (*)(int, const char*, int, const char*, unsigned);
using linkat_function = int (*)(int, const char*, int, const char*, int);

template <class Function>
Function next_function(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

std::string_view name_in_folder(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_track_name(std::string_view name)
{
    return name.size() >= 4 && name.substr(name.size() - 4) == ".mp3";
}

// The name an open file descriptor refers to, or empty.
std::string name_of(int fd)
{
    char path[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t got = ::readlink(link.c_str(), path, sizeof path);
    if (got <= 0)
        return {};
    return std::string(name_in_folder(std::string_view(path, static_cast<size_t>(got))));
}

// "append" or "fill" for a file that a body is placed into, else nothing.
const char* placing_kind(const std::string& name)
{
    if (is_track_name(name))
        return "append";
    if (name.starts_with(".body-"))
        return "fill";
    return nullptr;
}

void trace(const char* what, const char* op, const std::string& name)
{
    const char* file = std::getenv("PLACING_TRACE");
    if (!file)
        return;
    const std::string line = std::string(what) + " " + op + " " + name + "\n";
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t ignored = ::write(fd, line.data(), line.size());
    ::close(fd);
}

bool pause_wanted(const char* op, const std::string& name)
{
    const char* order = std::getenv("PLACING_PAUSE");
    if (!order)
        return false;
    const std::string_view wanted(order);
    const auto colon = wanted.find(':');
    const std::string_view wanted_op = wanted.substr(0, colon);
    const std::string_view wanted_name = colon == std::string_view::npos ? "" : wanted.substr(colon + 1);
    return wanted_op == op && (wanted_name.empty() || wanted_name == name);
}

[[noreturn]] void pause_until_killed(const char* op, const std::string& name)
{
    trace("paused", op, name);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::_Exit(99);
}

std::chrono::milliseconds slowness()
{
    const char* order = std::getenv("PLACING_SLOW_MS");
    return std::chrono::milliseconds(order ? std::atol(order) : 0);
}

// Does `size` bytes of work through `step(offset, size)`, which may do less
// than asked, in the watched way.
template <class Step>
ssize_t watched(const char* op, const std::string& name, size_t size, Step step)
{
    trace("begin", op, name);
    const bool pause = pause_wanted(op, name);
    const auto slow = slowness();
    const size_t pieces = slow.count() > 0 ? 8 : 1;
    const size_t stop_at = pause ? size / 2 : size;
    size_t done = 0;
    for (size_t piece = 1; done < stop_at; ++piece) {
        const size_t until = piece >= pieces ? stop_at : std::min(stop_at, size / pieces * piece);
        while (done < until) {
            const ssize_t got = step(done, until - done);
            if (got <= 0)
                return done > 0 ? static_cast<ssize_t>(done) : got;
            done += static_cast<size_t>(got);
        }
        if (slow.count() > 0)
            std::this_thread::sleep_for(slow / pieces);
    }
    if (pause)
        pause_until_killed(op, name);
    trace("end", op, name);
    return static_cast<ssize_t>(done);
}

ssize_t watched_pwrite(pwrite_function next, int fd, const void* data, size_t size, off_t offset)
{
    const std::string name = name_of(fd);
    const char* kind = placing_kind(name);
    if (!kind || size == 0)
        return next(fd, data, size, offset);
    return watched(kind, name, size, [&](size_t done, size_t part) {
        return next(fd, static_cast<const char*>(data) + done, part, offset + static_cast<off_t>(done));
    });
}

} // namespace

extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t offset)
{
    static const auto next = next_function<pwrite_function>("pwrite");
    return watched_pwrite(next, fd, data, size, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset)
{
    static const auto next = next_function<pwrite_function>("pwrite64");
    return watched_pwrite(next, fd, data, size, offset);
}

extern "C" ssize_t copy_file_range(int from_fd, off_t* from_offset, int to_fd, off_t* to_offset, size_t size,
                                   unsigned flags)
{
    static const auto next = next_function<copy_function>("copy_file_range");
    const std::string name = name_of(to_fd);
    if (!is_track_name(name) || size == 0 || !from_offset || !to_offset)
        return next(from_fd, from_offset, to_fd, to_offset, size, flags);
    return watched("append", name, size,
                   [&](size_t, size_t part) { return next(from_fd, from_offset, to_fd, to_offset, part, flags); });
}

namespace {

// A call that gives a file the name `to`, watched as `op`.
template <class Call>
int watched_naming(const char* op, const char* to, Call next)
{
    const std::string name(name_in_folder(to));
    if (!is_track_name(name))
        return next();
    trace("begin", op, name);
    if (pause_wanted(op, name))
        pause_until_killed(op, name);
    if (slowness().count() > 0)
        std::this_thread::sleep_for(slowness());
    const int result = next();
    trace("end", op, name);
    return result;
}

} // namespace

extern "C" int rename(const char* from, const char* to)
{
    static const auto next = next_function<rename_function>("rename");
    return watched_naming("rename", to, [&] { return next(from, to); });
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags)
{
    static const auto next = next_function<renameat2_function>("renameat2");
    return watched_naming("rename", to, [&] { return next(from_dir, from, to_dir, to, flags); });
}

extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags)
{
    static const auto next = next_function<linkat_function>("linkat");
    return watched_naming("link", to, [&] { return next(from_dir, from, to_dir, to, flags); });
}
