// SPDX-License-Identifier: MIT
#include "engine/disk/name_equality.h"

#include "engine/disk/file_ops.h"
#include "engine/disk/unique_fd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>

namespace {

constexpr std::string_view k_probe_folder_prefix = ".names-";

std::string random_hex()
{
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string hex(16, '0');
    std::uint64_t bits = random();
    for (char& digit : hex) {
        digit = "0123456789abcdef"[bits & 15];
        bits >>= 4;
    }
    return hex;
}

// Removes the folder at `path` and the files in it; the folder holds files
// only. The names are read before any goes: a FUSE driver may skip entries of
// a folder that changes while it is read.
void remove_probe_folder(const std::string& path)
{
    for (const auto& name : folder_entry_names(path))
        ::unlink(path_in(path, name).c_str());
    ::rmdir(path.c_str());
}

// The position written into the probe file `path` by whoever made it.
std::optional<std::size_t> read_position(const std::string& path)
{
    unique_fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    std::array<char, 24> content{};
    const ssize_t got = ::pread(fd.get(), content.data(), content.size(), 0);
    std::size_t position = 0;
    if (got <= 0 || std::from_chars(content.data(), content.data() + got, position).ec != std::errc())
        return std::nullopt;
    return position;
}

// Makes `name` in the probe folder holding the text of `position`; false when
// the file system already holds a file it takes for that name.
bool make_probe(const std::string& probe_folder, const std::string& name, std::size_t position)
{
    const std::string path = path_in(probe_folder, name);
    unique_fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return errno != EEXIST;
    // A probe that cannot be written reads as nobody's, and its name as one of its own.
    const std::string text = std::to_string(position);
    [[maybe_unused]] const auto written = ::write(fd.get(), text.data(), text.size());
    return true;
}

} // namespace

bool is_case_blind(const std::string& folder)
{
    const std::string stem = path_in(folder, ".case-" + random_hex());
    const std::string lower = stem + "-a";
    const std::string upper = stem + "-A";
    unique_fd fd(::open(lower.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return false;
    fd.reset();
    struct stat there {};
    const bool blind = ::lstat(upper.c_str(), &there) == 0;
    ::unlink(lower.c_str());
    return blind;
}

std::vector<std::size_t> first_equal_names(const std::string& folder, const std::vector<std::string>& names)
{
    std::vector<std::size_t> firsts(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        firsts[i] = i;
    std::string probe_folder = path_in(folder, std::string(k_probe_folder_prefix) + "XXXXXX");
    if (!::mkdtemp(probe_folder.data()))
        return firsts;
    // Locked while in use, so a tidy of the course folder by another process
    // leaves it alone.
    unique_fd lock(::open(probe_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (lock)
        ::flock(lock.get(), LOCK_EX | LOCK_NB);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].find('\0') != std::string::npos || make_probe(probe_folder, names[i], i))
            continue;
        const auto first = read_position(path_in(probe_folder, names[i]));
        if (first && *first < i)
            firsts[i] = firsts[*first];
    }
    remove_probe_folder(probe_folder);
    return firsts;
}

bool is_name_probe_folder(std::string_view name)
{
    return name.starts_with(k_probe_folder_prefix);
}

void remove_stale_name_probe_folder(const std::string& folder, const std::string& name)
{
    const std::string path = path_in(folder, name);
    unique_fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
        remove_probe_folder(path);
}
