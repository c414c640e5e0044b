// SPDX-License-Identifier: MIT
#include "engine/disk/track_placement.h"

#include "engine/disk/append_records.h"
#include "engine/disk/body_file_names.h"
#include "engine/disk/created_files.h"
#include "engine/disk/file_ops.h"
#include "engine/disk/stop_gate.h"
#include "engine/errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

[[noreturn]] void fail(const std::string& what)
{
    throw_disk_error(disk_action::write_file, what);
}

// Not O_APPEND: appends go to an explicit end offset under the file's lock,
// which lets the kernel copy the body in place. Not blocking: a FIFO without a
// reader would hold the open forever. Not through a symbolic link, which
// anyone who may write in the folder can plant to carry a body out of it.
constexpr int k_track_flags = O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;

// Throws the disk_error that the failed open of the track file at `path` in
// `folder`, with `error`, stands for.
[[noreturn]] void fail_to_open(const std::string& folder, const std::string& path, int error)
{
    if (error == ENOENT && ::access(folder.c_str(), F_OK) != 0)
        throw disk_error(failure_kind::course_folder_gone, "cannot open " + path + ": the folder is gone");
    struct stat there {};
    if (error == ENXIO || error == ELOOP || (::lstat(path.c_str(), &there) == 0 && !S_ISREG(there.st_mode)))
        throw disk_error(failure_kind::not_a_regular_file, path + " is not a regular file");
    // exfat-fuse answers ENOENT for a name it will not take.
    if (error == EINVAL || error == EILSEQ || error == ENOENT)
        throw disk_error(failure_kind::name_refused, "cannot open " + path + ": " + std::strerror(error));
    errno = error;
    throw_disk_error(disk_action::create_file, "cannot open " + path);
}

// One whole body on its way into the track file `name` in `folder`.
class body_placement {
public:
    body_placement(const std::string& folder, std::string_view name, whole_body& body)
        : folder_(folder), name_(name), path_(path_in(folder, name)), body_(body)
    {
    }

    void place(unique_fd track_fd);

private:
    void place_locked(unique_fd track_fd);
    // Returns false when a file has the track's name, or this file system
    // cannot give an unnamed file one.
    bool link_as_new_file();
    // Returns false when another file has taken the track's name meanwhile.
    bool rename_into_place(mode_t mode);
    // Returns false when another file has taken the track's name meanwhile.
    bool fill_out_of_place(int track_fd);
    void append_behind(int track_fd, off_t old_size);
    bool in_file() const { return body_.file >= 0; }
    // Writes `front` and then the body held in memory into `track_fd` at
    // `offset`, each as a plain write of its own, as into any track file.
    void write_front_and_body(int track_fd, std::string_view front, off_t offset) const
    {
        write_all(track_fd, front.data(), front.size(), offset);
        write_all(track_fd, body_.memory.data(), body_.memory.size(), offset + static_cast<off_t>(front.size()));
    }
    // A fresh path in the folder for one of the program's own files.
    std::string aside_path() const { return path_in(folder_, make_body_file_name()); }

    const std::string& folder_;
    std::string_view name_;
    std::string path_;
    whole_body& body_;
};

void body_placement::place(unique_fd track_fd)
{
    if (!track_fd) {
        if (link_as_new_file())
            return;
        track_fd = open_track_file(folder_, name_).fd;
    }
    place_locked(std::move(track_fd));
    // The file holds a body now: a stop leaves it be.
    forget_created_track_file(path_);
}

void body_placement::place_locked(unique_fd track_fd)
{
    for (;;) {
        lock_named_file(path_, track_fd, k_track_flags | O_CREAT);
        cut_back_unfinished_append(folder_, name_, track_fd.get());

        const struct stat file = stat_open_file(track_fd.get(), path_);
        const struct stat link = stat_name(path_);
        const placing_pass placing;

        if (file.st_size != 0 || !S_ISREG(link.st_mode) || !same_file(file, link)) {
            append_behind(track_fd.get(), file.st_size);
            return;
        }
        if (in_file() ? rename_into_place(file.st_mode) : fill_out_of_place(track_fd.get()))
            return;
        // Another job made a new file under the name meanwhile.
        track_fd = open_track_file(folder_, name_).fd;
    }
}

bool body_placement::link_as_new_file()
{
    // A named body file belongs to a file system without unnamed files.
    if (!body_.file_path.empty())
        return false;
    unique_fd written;
    if (!in_file()) {
        written = create_unnamed_file(folder_);
        if (!written)
            return false;
        write_all(written.get(), body_.fronts.first, body_.memory, 0);
    }
    // No lock and no recovery record: nobody else can reach the file before
    // it has its name, and then it holds the whole body. A record left over a
    // name with no file was removed when the course folder was tidied.
    const placing_pass placing;
    return link_new_file(in_file() ? body_.file : written.get(), path_);
}

bool body_placement::rename_into_place(mode_t mode)
{
    if (::fchmod(body_.file, mode & 07777) != 0)
        fail("cannot set the mode of " + path_);
    if (!body_.file_path.empty()) {
        // A file system without unnamed files is most likely one that also
        // lacks hard links and a rename that refuses to replace. A stop
        // between the two renames leaves no track file, which the next
        // download makes again.
        if (!replace_by_moving_aside(path_, aside_path(), body_.file_path))
            return false;
        body_.file_path.clear();
        return true;
    }
    link_scratch_file(body_.file, body_.file_path, aside_path());
    if (::rename(body_.file_path.c_str(), path_.c_str()) != 0)
        fail("cannot put the body in place as " + path_);
    body_.file_path.clear();
    return true;
}

bool body_placement::fill_out_of_place(int track_fd)
{
    const std::string aside = aside_path();
    if (::rename(path_.c_str(), aside.c_str()) != 0)
        fail("cannot move " + path_ + " aside");
    // The name goes back unless another file has taken it meanwhile.
    try {
        write_front_and_body(track_fd, body_.fronts.first, 0);
    } catch (...) {
        if (::ftruncate(track_fd, 0) != 0 || !rename_without_replacing(aside, path_))
            ::unlink(aside.c_str());
        throw;
    }
    if (rename_without_replacing(aside, path_))
        return true;
    ::unlink(aside.c_str());
    return false;
}

void body_placement::append_behind(int track_fd, off_t old_size)
{
    write_append_record(folder_, name_, old_size);
    try {
        const body_fronts& fronts = body_.fronts;
        if (in_file()) {
            write_all(track_fd, fronts.appended.data(), fronts.appended.size(), old_size);
            copy_range(body_.file, fronts.skipped_when_appended, body_.file_size, track_fd,
                       old_size + static_cast<off_t>(fronts.appended.size()));
        } else {
            write_front_and_body(track_fd, fronts.appended, old_size);
        }
        sync_file_data(track_fd, path_);
    } catch (...) {
        // Leave the file as it was rather than holding part of a body; the
        // record stays if that fails, for the next placement to finish.
        if (::ftruncate(track_fd, old_size) == 0)
            remove_append_record(folder_, name_);
        throw;
    }
    remove_append_record(folder_, name_);
}

} // namespace

opened_track_file open_track_file(const std::string& folder, std::string_view file_name, missing_track_file missing)
{
    if (file_name.find('\0') != std::string_view::npos)
        throw disk_error(failure_kind::cannot_create_file, "file name holds a NUL");
    const std::string path = path_in(folder, file_name);
    opened_track_file opened;
    for (int tries = 0; !opened.fd && tries < 100; ++tries) {
        if (missing == missing_track_file::make_when_placed) {
            opened.fd.reset(::open(path.c_str(), k_track_flags));
            if (!opened.fd && errno == ENOENT)
                return opened;
            if (opened.fd)
                break;
        }
        opened.fd.reset(open_creating(path, k_track_flags | O_CREAT | O_EXCL));
        opened.created = bool(opened.fd);
        if (!opened.fd && errno == EEXIST) {
            opened.fd.reset(::open(path.c_str(), k_track_flags));
            // Removed in between: create it again.
            if (!opened.fd && errno == ENOENT)
                continue;
        }
        if (!opened.fd)
            fail_to_open(folder, path, errno);
    }
    struct stat file {};
    if (!opened.fd || ::fstat(opened.fd.get(), &file) != 0)
        throw disk_error(failure_kind::cannot_create_file, "cannot open " + path);
    if (!S_ISREG(file.st_mode))
        throw disk_error(failure_kind::not_a_regular_file, path + " is not a regular file");
    if (opened.created)
        note_created_track_file(path, file);
    return opened;
}

void place_body(const std::string& folder, std::string_view file_name, unique_fd track_fd, whole_body& body)
{
    body_placement(folder, file_name, body).place(std::move(track_fd));
}
