#include "track_file.h"

#include "errors.h"
#include "shutdown.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>

namespace {

// Bodies up to this size never touch a temporary file; past it, small pieces
// (TLS hands them over 16 KiB at a time) are gathered into writes of up to
// this size. Ten workers hold at most ten of these.
constexpr std::size_t k_memory_bytes = 2u << 20;
// Pieces this large are worth a write of their own, without a copy first.
constexpr std::size_t k_direct_write_bytes = 128u << 10;

// The kernel fills a page-cache folio as large as the write; on a virtual
// machine that hands free memory back to its host, large folios mostly come
// from returned memory, which costs several times as much to fill. Writes of
// at most this size keep to smaller folios.
constexpr std::size_t k_write_piece_bytes = 256u << 10;

// A worker saves one track at a time: handing its buffer from one body to the
// next spares each track a fresh allocation and its page faults. A second
// body on the same thread just starts without one.
std::string& spare_buffer()
{
    thread_local std::string spare;
    return spare;
}

failure_kind write_failure_kind()
{
    return errno == ENOSPC ? failure_kind::disk_full : failure_kind::cannot_write_file;
}

// One lock per path, striped: two paths may share a lock, which costs a little
// parallelism and never correctness.
std::mutex& lock_for_path(const std::string& path)
{
    static std::array<std::mutex, 64> locks;
    return locks[std::hash<std::string>{}(path) % locks.size()];
}

// Counts the bodies being placed into track files, and once the process is
// ending, lets no new one start.
class placement_gate {
public:
    void enter()
    {
        std::unique_lock lock(mutex_);
        while (stopped_)
            changed_.wait(lock);
        ++under_way_;
    }

    void leave()
    {
        std::lock_guard lock(mutex_);
        if (--under_way_ == 0)
            changed_.notify_all();
    }

    void stop(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex_);
        stopped_ = true;
        changed_.wait_for(lock, limit, [this] { return under_way_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int under_way_ = 0;
    bool stopped_ = false;
};

placement_gate& body_placement()
{
    static placement_gate gate;
    return gate;
}

class placement_pass {
public:
    placement_pass() { body_placement().enter(); }
    ~placement_pass() { body_placement().leave(); }
    placement_pass(const placement_pass&) = delete;
    placement_pass& operator=(const placement_pass&) = delete;
};

unique_fd open_spool_file(const std::string& folder)
{
    unique_fd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd)
        return fd;
    // Some file systems have no unnamed files: name one and unlink it at once.
    std::string name = folder + "/.track-XXXXXX";
    fd.reset(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd)
        throw disk_error(write_failure_kind(),
                         "cannot create a temporary file in " + folder + ": " + std::strerror(errno));
    ::unlink(name.c_str());
    return fd;
}

void write_all(int fd, const char* data, size_t size, off_t offset)
{
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, std::min(size, k_write_piece_bytes), offset);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw disk_error(write_failure_kind(), std::string("cannot write: ") + std::strerror(errno));
        }
        data += written;
        size -= static_cast<size_t>(written);
        offset += written;
    }
}

// Copies in the kernel where it can (no trip through user space, a reflink on
// file systems that share extents); falls back to reading and writing.
void copy_range(int from_fd, off_t size, int to_fd, off_t to_offset)
{
    off_t from_offset = 0;
    while (from_offset < size) {
        const ssize_t copied = ::copy_file_range(from_fd, &from_offset, to_fd, &to_offset,
                                                 static_cast<size_t>(size - from_offset), 0);
        if (copied > 0)
            continue;
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            throw disk_error(write_failure_kind(), std::string("cannot append: ") + std::strerror(errno));
        break;
    }
    std::array<char, 1 << 16> buffer;
    while (from_offset < size) {
        const ssize_t got = ::pread(from_fd, buffer.data(), buffer.size(), from_offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw disk_error(failure_kind::cannot_write_file,
                                 std::string("cannot read back a track: ") + std::strerror(errno));
        write_all(to_fd, buffer.data(), static_cast<size_t>(got), to_offset);
        from_offset += got;
        to_offset += got;
    }
}

} // namespace

unique_fd open_track_file(const std::string& path)
{
    if (path.find('\0') != std::string::npos)
        throw disk_error(failure_kind::cannot_create_file, "file name holds a NUL");
    // Not O_APPEND: appends go to an explicit end offset under the path's lock,
    // which lets the kernel copy the body in place.
    unique_fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!fd)
        throw disk_error(errno == ENOSPC ? failure_kind::disk_full : failure_kind::cannot_create_file,
                         "cannot open " + path + ": " + std::strerror(errno));
    return fd;
}

body_spool::body_spool(std::string folder) : folder_(std::move(folder)), pending_(std::move(spare_buffer()))
{
    pending_.clear();
}

body_spool::~body_spool()
{
    pending_.clear();
    spare_buffer() = std::move(pending_);
}

void body_spool::write(std::string_view piece)
{
    if (!fd_) {
        if (pending_.size() + piece.size() <= k_memory_bytes) {
            // Reserved once, so the buffer never grows past its bound by
            // doubling; pages not written stay untouched.
            if (pending_.capacity() < k_memory_bytes)
                pending_.reserve(k_memory_bytes);
            pending_.append(piece);
            return;
        }
        fd_ = open_spool_file(folder_);
    }
    if (piece.size() >= k_direct_write_bytes) {
        write_pending_to_file();
        write_to_file(piece);
        return;
    }
    if (pending_.size() + piece.size() > k_memory_bytes)
        write_pending_to_file();
    pending_.append(piece);
}

void body_spool::write_to_file(std::string_view piece)
{
    write_all(fd_.get(), piece.data(), piece.size(), size_);
    size_ += static_cast<off_t>(piece.size());
}

void body_spool::write_pending_to_file()
{
    write_to_file(pending_);
    pending_.clear();
}

void body_spool::append_to(int track_fd, const std::string& track_path)
{
    if (fd_)
        write_pending_to_file();
    const placement_pass pass;
    std::lock_guard lock(lock_for_path(track_path));
    struct stat before {};
    if (::fstat(track_fd, &before) != 0)
        throw disk_error(failure_kind::cannot_write_file, "cannot stat " + track_path + ": " + std::strerror(errno));
    try {
        if (fd_)
            copy_range(fd_.get(), size_, track_fd, before.st_size);
        else
            write_all(track_fd, pending_.data(), pending_.size(), before.st_size);
    } catch (...) {
        // Leave the file as it was rather than holding part of a body.
        (void)::ftruncate(track_fd, before.st_size);
        throw;
    }
}

void stop_placing_bodies(std::chrono::milliseconds limit)
{
    body_placement().stop(limit);
}
