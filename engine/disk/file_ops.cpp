// SPDX-License-Identifier: MIT
#include "engine/disk/file_ops.h"

#include "engine/c_handle.h"
#include "engine/errors.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// The kernel fills a page-cache folio as large as the write; on a virtual
// machine that hands free memory back to its host, large folios mostly come
// from returned memory, which costs several times as much to fill. Writes of
// at most this size keep to smaller folios.
constexpr std::size_t k_write_piece_bytes = 256u << 10;

[[noreturn]] void fail(const std::string& what)
{
    throw_disk_error(disk_action::write_file, what);
}

// Whether an unnamed file can be given a name through /proc, checked once.
bool can_name_unnamed_files()
{
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

std::string proc_path(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// Whether `error` says that the file system lacks a call, as FAT, exFAT, SMB
// shares without Unix extensions and many FUSE file systems lack hard links
// and RENAME_NOREPLACE.
bool is_missing_call(int error)
{
    return error == EPERM || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// Held from a look that a name is free to the rename that takes it, and
// around every open that may create a name; see open_creating().
std::mutex& name_changes()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

// Renames `from` to `to` unless something has the name `to`; false then.
// The caller holds name_changes().
bool rename_if_free(const std::string& from, const std::string& to)
{
    struct stat there {};
    if (::lstat(to.c_str(), &there) == 0)
        return false;
    if (errno != ENOENT)
        fail("cannot look at " + to);
    if (::rename(from.c_str(), to.c_str()) != 0)
        fail("cannot name " + to);
    return true;
}

using folder_listing = c_handle<DIR, ::closedir>;

} // namespace

failure_kind disk_failure(int error_number, disk_action action)
{
    const bool folder = action == disk_action::make_folder;
    switch (error_number) {
    case ENOSPC:
    case EDQUOT:
        return folder ? failure_kind::folder_disk_full : failure_kind::disk_full;
    // Says nothing about the disk, and passes once other files are closed.
    case EMFILE:
    case ENFILE:
        return failure_kind::too_many_open_files;
    case EEXIST:
    case ENOTDIR:
        if (folder)
            return failure_kind::folder_name_taken;
        break;
    // No name of the program's own makes a file fail for this but a
    // folder gone from the path (names a file system refuses are told apart
    // before).
    case ENOENT:
        if (action == disk_action::create_file)
            return failure_kind::course_folder_gone;
        break;
    // A file the process's limit on file sizes cannot hold.
    case EFBIG:
        return failure_kind::too_large;
    // A symbolic link at a file's name, which is never followed.
    case ELOOP:
        return folder ? failure_kind::folder_name_taken : failure_kind::not_a_regular_file;
    case EACCES:
    case EPERM:
        return folder ? failure_kind::folder_not_writable : failure_kind::file_not_writable;
    case EROFS:
        return folder ? failure_kind::folder_read_only : failure_kind::file_read_only;
    default:
        break;
    }
    switch (action) {
    case disk_action::make_folder:
        return failure_kind::cannot_create_folder;
    case disk_action::create_file:
        return failure_kind::cannot_create_file;
    case disk_action::write_file:
        break;
    }
    return failure_kind::cannot_write_file;
}

void throw_disk_error(disk_action action, const std::string& what)
{
    const int error_number = errno;
    throw disk_error(disk_failure(error_number, action), what + ": " + std::strerror(error_number));
}

std::string path_in(std::string_view folder, std::string_view name)
{
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path.append(folder).append(1, '/').append(name);
    return path;
}

void lock_file(int fd)
{
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLKW, &whole) == 0)
            return;
        if (errno == EINTR)
            continue;
        // Kernels and file systems without open-file-description locks.
        if (errno == EINVAL && ::flock(fd, LOCK_EX) == 0)
            return;
        if (errno == EINTR)
            continue;
        fail("cannot lock a track file");
    }
}

bool try_lock_file(int fd)
{
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &whole) == 0)
        return true;
    return errno == EINVAL && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

bool same_file(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

struct stat stat_open_file(int fd, const std::string& path)
{
    struct stat file {};
    if (::fstat(fd, &file) != 0)
        fail("cannot stat " + path);
    return file;
}

struct stat stat_name(const std::string& path)
{
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0)
        fail("cannot stat " + path);
    return named;
}

bool is_named(const std::string& path, const struct stat& file)
{
    struct stat named {};
    return ::lstat(path.c_str(), &named) == 0 && same_file(file, named);
}

bool lock_named_file(const std::string& path, unique_fd& fd, int open_flags)
{
    for (;;) {
        lock_file(fd.get());
        if (is_named(path, stat_open_file(fd.get(), path)))
            return true;
        fd.reset(open_creating(path, open_flags));
        if (!fd) {
            if (errno == ENOENT && !(open_flags & O_CREAT))
                return false;
            throw_disk_error(disk_action::create_file, "cannot open " + path);
        }
    }
}

void remove_unless_locked(const std::string& path)
{
    // Opened for writing: the lock that tells a file in use is a write lock.
    unique_fd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || !try_lock_file(fd.get()))
        return;
    struct stat opened {};
    if (::fstat(fd.get(), &opened) == 0 && S_ISREG(opened.st_mode) && is_named(path, opened))
        ::unlink(path.c_str());
}

unique_fd create_unnamed_file(const std::string& folder)
{
    if (!can_name_unnamed_files())
        return {};
    // The mode a created track file gets: the umask applies as to open(2).
    return unique_fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
}

bool takes_unnamed_files(const std::string& folder)
{
    return bool(create_unnamed_file(folder));
}

bool link_new_file(int fd, const std::string& target)
{
    if (::linkat(AT_FDCWD, proc_path(fd).c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    // ENOENT: the name or the folder is not what it was; the way that opens
    // the track file first finds out which.
    if (errno == EEXIST || errno == ENOENT || is_missing_call(errno))
        return false;
    fail("cannot name " + target);
}

unique_fd create_scratch_file(const std::string& folder, std::string_view stem, std::string& name)
{
    name.clear();
    unique_fd fd;
    if (can_name_unnamed_files())
        // A track file's mode: a body spooled here may be linked as its track.
        fd.reset(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644));
    if (!fd) {
        std::string path = path_in(folder, stem) + "XXXXXX";
        fd.reset(::mkostemp(path.data(), O_CLOEXEC));
        if (!fd)
            fail("cannot create a temporary file in " + folder);
        name = std::move(path);
    }
    if (!try_lock_file(fd.get())) {
        const int error = errno;
        if (!name.empty())
            ::unlink(name.c_str());
        errno = error;
        fail("cannot lock a temporary file in " + folder);
    }
    return fd;
}

void link_scratch_file(int fd, std::string& name, const std::string& target)
{
    const int linked = name.empty()
                           ? ::linkat(AT_FDCWD, proc_path(fd).c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW)
                           : ::link(name.c_str(), target.c_str());
    if (linked != 0 && !name.empty() && is_missing_call(errno)) {
        // No hard links: the file takes the name by a rename instead.
        std::lock_guard lock(name_changes());
        if (!rename_if_free(name, target)) {
            errno = EEXIST;
            fail("cannot name " + target);
        }
        name = target;
        return;
    }
    if (linked != 0)
        fail("cannot name " + target);
    if (!name.empty())
        ::unlink(name.c_str());
    name = target;
}

void write_all(int fd, const char* data, std::size_t size, off_t offset)
{
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, std::min(size, k_write_piece_bytes), offset);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot write");
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        offset += written;
    }
}

void write_all(int fd, std::string_view first, std::string_view second, off_t offset)
{
    while (!first.empty()) {
        const std::size_t room = first.size() < k_write_piece_bytes ? k_write_piece_bytes - first.size() : 0;
        const std::size_t from_second = std::min(second.size(), room);
        std::array<iovec, 2> parts{{{const_cast<char*>(first.data()), first.size()},
                                    {const_cast<char*>(second.data()), from_second}}};
        const ssize_t written = ::pwritev(fd, parts.data(), from_second > 0 ? 2 : 1, offset);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot write");
        }
        offset += written;
        const std::size_t from_first = std::min(static_cast<std::size_t>(written), first.size());
        first.remove_prefix(from_first);
        second.remove_prefix(static_cast<std::size_t>(written) - from_first);
    }
    write_all(fd, second.data(), second.size(), offset);
}

// No trip through user space, and a reflink on file systems that share
// extents; reading and writing where the kernel cannot copy.
void copy_range(int from_fd, off_t from_offset, off_t end, int to_fd, off_t to_offset)
{
    while (from_offset < end) {
        const ssize_t copied = ::copy_file_range(from_fd, &from_offset, to_fd, &to_offset,
                                                 static_cast<std::size_t>(end - from_offset), 0);
        if (copied > 0)
            continue;
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            fail("cannot append");
        break;
    }
    std::array<char, 1 << 16> buffer;
    while (from_offset < end) {
        const ssize_t got = ::pread(from_fd, buffer.data(), buffer.size(), from_offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw disk_error(failure_kind::cannot_write_file,
                             std::string("cannot read back a track: ") + std::strerror(errno));
        write_all(to_fd, buffer.data(), static_cast<std::size_t>(got), to_offset);
        from_offset += got;
        to_offset += got;
    }
}

void set_room_aside(int fd, std::uint64_t length)
{
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) == 0)
        return;
    if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)
        fail("no room for a body of " + std::to_string(length) + " bytes");
    // EOPNOTSUPP, ENOSYS, EINVAL: the file system sets no room aside; the
    // body is written as it comes.
}

void sync_file(int fd, const std::string& what)
{
    if (::fsync(fd) != 0)
        fail("cannot sync " + what);
}

void sync_file_data(int fd, const std::string& path)
{
    if (::fdatasync(fd) != 0)
        fail("cannot sync " + path);
}

std::string read_file_start(const std::string& path, std::size_t max_bytes)
{
    unique_fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return {};
    std::string content(max_bytes, '\0');
    const ssize_t got = ::pread(fd.get(), content.data(), content.size(), 0);
    content.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return content;
}

std::vector<std::string> folder_entry_names(const std::string& folder)
{
    std::vector<std::string> names;
    folder_listing listing(::opendir(folder.c_str()));
    if (!listing)
        return names;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    return names;
}

void sync_folder(const std::string& folder)
{
    unique_fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0)
        fail("cannot sync " + folder);
}

bool rename_without_replacing(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (is_missing_call(errno)) {
        // File systems that cannot rename without replacing may still link.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return true;
        }
        if (is_missing_call(errno)) {
            std::lock_guard lock(name_changes());
            return rename_if_free(from, to);
        }
    }
    if (errno == EEXIST)
        return false;
    fail("cannot give " + to + " its name back");
}

int open_creating(const std::string& path, int flags)
{
    std::lock_guard lock(name_changes());
    return ::open(path.c_str(), flags, 0644);
}

bool replace_by_moving_aside(const std::string& path, const std::string& aside, const std::string& from)
{
    std::lock_guard lock(name_changes());
    if (::rename(path.c_str(), aside.c_str()) != 0)
        fail("cannot move " + path + " aside");
    const bool placed = rename_if_free(from, path);
    ::unlink(aside.c_str());
    return placed;
}
