// SPDX-License-Identifier: MIT
#include "engine/disk/created_files.h"

#include "engine/disk/file_ops.h"
#include "engine/disk/unique_fd.h"
#include "engine/errors.h"

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace {

// By path, with the file each path was given to.
struct created_files {
    std::mutex mutex;
    std::map<std::string, struct stat> files; // guarded by mutex
};

// Never destroyed: a stop may remove files while the process ends.
created_files& created()
{
    static auto* files = new created_files;
    return *files;
}

// Takes the lock of the file `fd` has open, waiting for a placement under way
// when `wait` says so; false when it cannot be had.
bool lock_for_removal(int fd, bool wait)
{
    if (!wait)
        return try_lock_file(fd);
    try {
        lock_file(fd);
    } catch (const disk_error&) {
        return false;
    }
    return true;
}

// Removes the file at `path` if it is still `made`, holds nothing and is not
// being placed into.
void remove_if_unused(const std::string& path, const struct stat& made, bool wait)
{
    unique_fd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || !lock_for_removal(fd.get(), wait))
        return;
    struct stat opened {};
    if (::fstat(fd.get(), &opened) == 0 && same_file(opened, made) && opened.st_size == 0 && is_named(path, made))
        ::unlink(path.c_str());
}

} // namespace

void note_created_track_file(const std::string& path, const struct stat& made)
{
    auto& registry = created();
    std::lock_guard lock(registry.mutex);
    registry.files[path] = made;
}

void forget_created_track_file(const std::string& path)
{
    auto& registry = created();
    std::lock_guard lock(registry.mutex);
    registry.files.erase(path);
}

void remove_unused_track_file(const std::string& folder, std::string_view file_name)
{
    const std::string path = path_in(folder, file_name);
    auto& registry = created();
    struct stat made {};
    {
        std::lock_guard lock(registry.mutex);
        const auto found = registry.files.find(path);
        if (found == registry.files.end())
            return;
        made = found->second;
        registry.files.erase(found);
    }
    remove_if_unused(path, made, true);
}

void remove_unused_track_files()
{
    auto& registry = created();
    std::map<std::string, struct stat> files;
    {
        std::lock_guard lock(registry.mutex);
        files.swap(registry.files);
    }
    for (const auto& [path, made] : files)
        remove_if_unused(path, made, false);
}
