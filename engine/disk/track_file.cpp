#include "engine/disk/track_file.h"

#include "engine/disk/body_buffer.h"
#include "engine/disk/file_ops.h"
#include "engine/disk/name_equality.h"
#include "engine/disk/name_hash.h"
#include "engine/disk/stop_gate.h"
#include "engine/errors.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace {

// Bodies up to a buffer's size never touch a temporary file; past it, what
// was held goes to one and the buffer gathers the pieces that follow into
// writes of its size. libcurl hands a body over 16 KiB at a time whatever its
// receive buffer, and a write of each piece cost about 2.7 µs more than the
// copy that gathers it: on 20 bodies of 50 MiB over HTTP, gathering took the
// whole run's CPU from 0.91 to 0.54 s.
constexpr std::size_t k_buffer_bytes = body_buffer::k_capacity;

// Unwritten room is zeroed a block at a time: 4 KiB blocks on ext4, XFS and
// most others, and a multiple of any smaller block.
constexpr off_t k_page_bytes = 4096;

// Names of the program's own files in a course folder. Track files always end
// in ".mp3" and these never do, so neither can take the other's name.
constexpr std::string_view k_body_file_prefix = ".body-";
constexpr std::string_view k_record_prefix = ".append-";

// Buffers of bodies that have been placed, for the next bodies: a fresh
// buffer costs each track an allocation and the page faults of its
// first touch. A course holds ten being received and up to ten waiting to be
// written out.
class spare_buffers {
public:
    static spare_buffers& instance()
    {
        // Never destroyed: bodies may still be dropped while the process ends.
        static auto* buffers = new spare_buffers;
        return *buffers;
    }
    body_buffer take()
    {
        std::lock_guard lock(mutex_);
        if (buffers_.empty())
            return {};
        body_buffer buffer = std::move(buffers_.back());
        buffers_.pop_back();
        return buffer;
    }
    void give_back(body_buffer buffer)
    {
        buffer.clear();
        std::lock_guard lock(mutex_);
        if (buffers_.size() < k_kept)
            buffers_.push_back(std::move(buffer));
    }

private:
    static constexpr std::size_t k_kept = 24;
    std::mutex mutex_;
    std::vector<body_buffer> buffers_;
};

[[noreturn]] void fail(const std::string& what)
{
    throw_disk_error(disk_action::write_file, what);
}

// The recovery record of a track file, named from a hash of the track's file
// name: the name always fits where the track's own name fits, however long
// that is. The record's content names the track file, so a hash shared by two
// names is noticed.
std::string record_name(std::string_view track_name)
{
    return std::string(k_record_prefix) + hex_name_hash(track_name);
}

std::string random_body_file_name()
{
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::array<char, 16> digits{};
    std::uint64_t bits = random();
    for (char& digit : digits) {
        digit = "0123456789abcdef"[bits & 15];
        bits >>= 4;
    }
    return std::string(k_body_file_prefix) + std::string(digits.data(), digits.size());
}

struct append_record {
    off_t old_size = 0;
    std::string track_name;
};

// A record is named only once its content is complete and on disk, so one
// that exists but does not read as a record is none of the program's.
std::optional<append_record> read_record(const std::string& path)
{
    unique_fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    std::array<char, 1024> content{};
    const ssize_t got = ::pread(fd.get(), content.data(), content.size(), 0);
    if (got <= 0)
        return std::nullopt;
    const char* const end = content.data() + got;
    append_record record;
    const auto [after_size, error] = std::from_chars(content.data(), end, record.old_size);
    if (error != std::errc() || after_size == end || *after_size != '\n' || record.old_size < 0)
        return std::nullopt;
    record.track_name.assign(after_size + 1, end);
    return record;
}

// Records that `track_name` in `folder` is about to grow from `old_size`, so
// that the growth can be undone after a stop at any instant.
void write_record(const std::string& folder, std::string_view track_name, off_t old_size)
{
    std::string scratch_name;
    unique_fd fd = create_scratch_file(folder, random_body_file_name(), scratch_name);
    const std::string content = std::to_string(old_size) + "\n" + std::string(track_name);
    write_all(fd.get(), content.data(), content.size(), 0);
    if (::fsync(fd.get()) != 0)
        fail("cannot sync a recovery record");
    const std::string path = path_in(folder, record_name(track_name));
    link_scratch_file(fd.get(), scratch_name, path);
    try {
        sync_folder(folder);
    } catch (...) {
        // No append follows that the record could be for.
        ::unlink(path.c_str());
        throw;
    }
}

// Undoes an append to the track file `track_fd`, named `track_name` in
// `folder`, that a stopped process left unfinished. The caller holds the
// file's lock, so a record found now is nobody's work in progress.
void cut_back_unfinished_append(const std::string& folder, std::string_view track_name, int track_fd)
{
    const std::string path = path_in(folder, record_name(track_name));
    const auto record = read_record(path);
    if (!record || record->track_name != track_name)
        return;
    struct stat file {};
    if (::fstat(track_fd, &file) != 0)
        fail("cannot stat " + std::string(track_name));
    if (file.st_size > record->old_size && ::ftruncate(track_fd, record->old_size) != 0)
        fail("cannot cut back " + std::string(track_name));
    ::unlink(path.c_str());
}

// Locks the file that `fd` has open, or, when that file no longer has the name
// `path`, the file now there, opening it with `open_flags`. Returns false when
// nothing is there and `open_flags` does not create it.
bool lock_named_file(const std::string& path, unique_fd& fd, int open_flags)
{
    for (;;) {
        lock_file(fd.get());
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd.get(), &opened) != 0)
            fail("cannot stat " + path);
        if (::lstat(path.c_str(), &named) == 0 && same_file(opened, named))
            return true;
        fd.reset(open_creating(path, open_flags));
        if (!fd) {
            if (errno == ENOENT && !(open_flags & O_CREAT))
                return false;
            throw_disk_error(disk_action::create_file, "cannot open " + path);
        }
    }
}

void tidy_record(const std::string& folder, const std::string& name)
{
    const std::string path = path_in(folder, name);
    const auto record = read_record(path);
    if (!record || record_name(record->track_name) != name)
        return;
    const std::string track_path = path_in(folder, record->track_name);
    unique_fd track_fd(::open(track_path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (track_fd && !lock_named_file(track_path, track_fd, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC))
        track_fd.reset();
    if (!track_fd) {
        // The track file is gone, and with it what the record was for.
        if (errno == ENOENT)
            ::unlink(path.c_str());
        return;
    }
    cut_back_unfinished_append(folder, record->track_name, track_fd.get());
}

void tidy_body_file(const std::string& folder, const std::string& name)
{
    const std::string path = path_in(folder, name);
    // Opened for writing: the lock that tells a file in use is a write lock.
    unique_fd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || !try_lock_file(fd.get()))
        return;
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd.get(), &opened) == 0 && S_ISREG(opened.st_mode) && ::lstat(path.c_str(), &named) == 0
        && same_file(opened, named))
        ::unlink(path.c_str());
}

struct dir_closer {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

// Track files this process created and may have to remove again, by path,
// with the file each path was given to.
struct created_files {
    std::mutex mutex;
    std::map<std::string, struct stat> files;
};

// Never destroyed: a stop may remove files while the process ends.
created_files& created()
{
    static auto* files = new created_files;
    return *files;
}

void forget_created(const std::string& path)
{
    auto& registry = created();
    std::lock_guard lock(registry.mutex);
    registry.files.erase(path);
}

// Removes the file at `path` if it is still `made`, holds nothing and is not
// being placed into; waits for a placement under way when `wait` says so.
void remove_if_unused(const std::string& path, const struct stat& made, bool wait)
{
    unique_fd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return;
    if (wait) {
        try {
            lock_file(fd.get());
        } catch (const disk_error&) {
            return;
        }
    } else if (!try_lock_file(fd.get())) {
        return;
    }
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd.get(), &opened) == 0 && same_file(opened, made) && opened.st_size == 0
        && ::lstat(path.c_str(), &named) == 0 && same_file(named, made))
        ::unlink(path.c_str());
}

} // namespace

// Where a track file is: its name in the course folder, and the path the
// system calls take, joined once.
struct track_place {
    track_place(const std::string& folder, std::string_view name) : name(name), path(path_in(folder, name)) {}
    std::string_view name;
    std::string path;
};

opened_track_file open_track_file(const std::string& folder, std::string_view file_name, missing_track_file missing)
{
    if (file_name.find('\0') != std::string_view::npos)
        throw disk_error(failure_kind::cannot_create_file, "file name holds a NUL");
    const std::string path = path_in(folder, file_name);
    opened_track_file opened;
    // Not O_APPEND: appends go to an explicit end offset under the file's
    // lock, which lets the kernel copy the body in place. Not blocking: a
    // FIFO without a reader would hold the open forever. Not through a
    // symbolic link, which anyone who may write in the folder can plant to
    // carry a body out of it.
    constexpr int k_flags = O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
    for (int tries = 0; !opened.fd && tries < 100; ++tries) {
        if (missing == missing_track_file::make_when_placed) {
            opened.fd.reset(::open(path.c_str(), k_flags));
            if (!opened.fd && errno == ENOENT)
                return opened;
            if (opened.fd)
                break;
        }
        opened.fd.reset(open_creating(path, k_flags | O_CREAT | O_EXCL));
        opened.created = bool(opened.fd);
        if (!opened.fd && errno == EEXIST) {
            opened.fd.reset(::open(path.c_str(), k_flags));
            // Removed in between: create it again.
            if (!opened.fd && errno == ENOENT)
                continue;
        }
        if (opened.fd)
            break;
        const int error = errno;
        struct stat there {};
        if (error == ENXIO || error == ELOOP || (::lstat(path.c_str(), &there) == 0 && !S_ISREG(there.st_mode)))
            throw disk_error(failure_kind::not_a_regular_file, path + " is not a regular file");
        // exfat-fuse answers ENOENT for a name it will not take.
        if (error == EINVAL || error == EILSEQ || error == ENOENT)
            throw disk_error(failure_kind::name_refused, "cannot open " + path + ": " + std::strerror(error));
        errno = error;
        throw_disk_error(disk_action::create_file, "cannot open " + path);
    }
    struct stat file {};
    if (!opened.fd || ::fstat(opened.fd.get(), &file) != 0)
        throw disk_error(failure_kind::cannot_create_file, "cannot open " + path);
    if (!S_ISREG(file.st_mode))
        throw disk_error(failure_kind::not_a_regular_file, path + " is not a regular file");
    if (opened.created) {
        auto& registry = created();
        std::lock_guard lock(registry.mutex);
        registry.files[path] = file;
    }
    return opened;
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

void tidy_course_folder(const std::string& folder)
{
    std::unique_ptr<DIR, dir_closer> dir(::opendir(folder.c_str()));
    if (!dir)
        return;
    std::vector<std::string> records;
    std::vector<std::string> body_files;
    std::vector<std::string> probe_folders;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name.starts_with(k_record_prefix))
            records.emplace_back(name);
        else if (name.starts_with(k_body_file_prefix))
            body_files.emplace_back(name);
        else if (is_name_probe_folder(name))
            probe_folders.emplace_back(name);
    }
    dir.reset();
    try {
        for (const auto& name : records)
            tidy_record(folder, name);
    } catch (const disk_error&) {
        // Left for whoever next places a body into that file.
    }
    for (const auto& name : body_files)
        tidy_body_file(folder, name);
    for (const auto& name : probe_folders)
        remove_stale_name_probe_folder(folder, name);
}

body_spool::body_spool(std::string folder) : folder_(std::move(folder)) {}

body_spool::~body_spool()
{
    if (!named_path_.empty())
        ::unlink(named_path_.c_str());
    if (pending_.holds_memory())
        spare_buffers::instance().give_back(std::move(pending_));
}

void body_spool::write(std::string_view piece)
{
    if (pending_.size() + piece.size() > k_buffer_bytes) {
        if (!fd_)
            fd_ = create_scratch_file(folder_, random_body_file_name(), named_path_);
        write_pending_to_file();
    }
    if (fd_ && piece.size() >= k_buffer_bytes) {
        write_to_file(piece);
        return;
    }
    // Taken only once bytes come, so a body waiting for its answer holds none.
    if (!pending_.holds_memory())
        pending_ = spare_buffers::instance().take();
    pending_.append(piece);
}

void body_spool::restart()
{
    pending_.clear();
    held_.clear();
    if (fd_ && ::ftruncate(fd_.get(), 0) != 0)
        fail("cannot empty a temporary file");
    size_ = 0;
}

void body_spool::reserve(std::uint64_t length)
{
    // Small bodies stay in memory until they are placed, in pages made
    // ready for the whole body at once.
    if (length <= k_buffer_bytes) {
        if (fd_)
            return;
        if (!pending_.holds_memory())
            pending_ = spare_buffers::instance().take();
        pending_.prepare(length);
        return;
    }
    if (!fd_)
        fd_ = create_scratch_file(folder_, random_body_file_name(), named_path_);
    if (::fallocate(fd_.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) == 0)
        return;
    if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)
        fail("no room for a body of " + std::to_string(length) + " bytes");
    // EOPNOTSUPP, ENOSYS, EINVAL: the file system sets no room aside; the
    // body is written as it comes.
}

// Room set aside for a body is unwritten space: a write that ends inside one
// of its pages has the kernel zero the rest of that page before the next
// write fills it, which on large bodies cost more than the rest of writing.
// So writes end on a page boundary, and what comes after it waits for the
// next piece.
void body_spool::write_to_file(std::string_view piece)
{
    const off_t end = size_ + static_cast<off_t>(held_.size() + piece.size());
    const off_t boundary = end / k_page_bytes * k_page_bytes;
    if (boundary <= size_) {
        held_.append(piece);
        return;
    }
    const std::size_t written_of_piece = static_cast<std::size_t>(boundary - size_) - held_.size();
    write_all(fd_.get(), held_, piece.substr(0, written_of_piece), size_);
    size_ = boundary;
    held_.assign(piece.substr(written_of_piece));
}

void body_spool::write_pending_to_file()
{
    write_to_file(pending_);
    pending_.clear();
}

void body_spool::write_rest_to_file()
{
    write_pending_to_file();
    write_all(fd_.get(), held_.data(), held_.size(), size_);
    size_ += static_cast<off_t>(held_.size());
    held_.clear();
}

void body_spool::place_into(std::string_view file_name, unique_fd track_fd)
{
    const track_place place(folder_, file_name);
    if (!track_fd) {
        if (link_as_new_file(place))
            return;
        track_fd = open_track_file(folder_, file_name).fd;
    }
    place_locked(place, std::move(track_fd));
    // The file holds a body now: a stop leaves it be.
    forget_created(place.path);
}

void body_spool::place_locked(const track_place& place, unique_fd track_fd)
{
    if (fd_)
        write_rest_to_file();
    for (;;) {
        lock_named_file(place.path, track_fd, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        cut_back_unfinished_append(folder_, place.name, track_fd.get());

        struct stat file {};
        struct stat link {};
        if (::fstat(track_fd.get(), &file) != 0 || ::lstat(place.path.c_str(), &link) != 0)
            fail("cannot stat " + place.path);
        const placing_pass placing;

        if (file.st_size != 0 || !S_ISREG(link.st_mode) || !same_file(file, link)) {
            append_behind(place, track_fd.get(), file.st_size);
            return;
        }
        if (fd_) {
            if (rename_into_place(place, file.st_mode))
                return;
        } else if (fill_out_of_place(place, track_fd.get())) {
            return;
        }
        // Another job made a new file under the name meanwhile.
        track_fd = open_track_file(folder_, place.name).fd;
    }
}

bool body_spool::link_as_new_file(const track_place& place)
{
    // A named body file belongs to a file system without unnamed files.
    if (!named_path_.empty())
        return false;
    unique_fd written;
    if (fd_) {
        write_rest_to_file();
    } else {
        written = create_unnamed_file(folder_);
        if (!written)
            return false;
        write_all(written.get(), pending_.data(), pending_.size(), 0);
    }
    // No lock and no recovery record: nobody else can reach the file before
    // it has its name, and then it holds the whole body. A record left over a
    // name with no file was removed when the course folder was tidied.
    const placing_pass placing;
    return link_new_file(fd_ ? fd_.get() : written.get(), place.path);
}

bool body_spool::rename_into_place(const track_place& place, mode_t mode)
{
    if (::fchmod(fd_.get(), mode & 07777) != 0)
        fail("cannot set the mode of " + place.path);
    if (named_path_.empty()) {
        link_scratch_file(fd_.get(), named_path_, path_in(folder_, random_body_file_name()));
    } else {
        // A file system without unnamed files is most likely one that also
        // lacks hard links and a rename that refuses to replace. A stop
        // between the two renames leaves no track file, which the next
        // download makes again.
        if (!replace_by_moving_aside(place.path, path_in(folder_, random_body_file_name()), named_path_))
            return false;
        named_path_.clear();
        return true;
    }
    if (::rename(named_path_.c_str(), place.path.c_str()) != 0)
        fail("cannot put the body in place as " + place.path);
    named_path_.clear();
    return true;
}

bool body_spool::fill_out_of_place(const track_place& place, int track_fd)
{
    const std::string aside = path_in(folder_, random_body_file_name());
    if (::rename(place.path.c_str(), aside.c_str()) != 0)
        fail("cannot move " + place.path + " aside");
    // The name goes back unless another file has taken it meanwhile.
    try {
        write_all(track_fd, pending_.data(), pending_.size(), 0);
    } catch (...) {
        if (::ftruncate(track_fd, 0) != 0 || !rename_without_replacing(aside, place.path))
            ::unlink(aside.c_str());
        throw;
    }
    if (rename_without_replacing(aside, place.path))
        return true;
    ::unlink(aside.c_str());
    return false;
}

void body_spool::append_behind(const track_place& place, int track_fd, off_t old_size)
{
    const std::string record_path = path_in(folder_, record_name(place.name));
    write_record(folder_, place.name, old_size);
    try {
        if (fd_)
            copy_range(fd_.get(), size_, track_fd, old_size);
        else
            write_all(track_fd, pending_.data(), pending_.size(), old_size);
        if (::fdatasync(track_fd) != 0)
            fail("cannot sync " + place.path);
    } catch (...) {
        // Leave the file as it was rather than holding part of a body; the
        // record stays if that fails, for the next placement to finish.
        if (::ftruncate(track_fd, old_size) == 0)
            ::unlink(record_path.c_str());
        throw;
    }
    ::unlink(record_path.c_str());
}
