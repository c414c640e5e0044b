// SPDX-License-Identifier: MIT
#pragma once

#include "engine/disk/unique_fd.h"
#include "engine/failure_kind.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// File system plumbing: locks, scratch files, whole writes and copies, syncs,
// renames, folder listings, and what a failed call's error number means to the
// person using the program.

// What the program was doing on disk when a call failed: one error number
// reads differently for the course folder than for a track file.
enum class disk_action { make_folder, create_file, write_file };

// The one reading of the system's error numbers: a full disk or quota, a name
// taken by something else, no permission, a read-only file system, no file
// descriptor left, a file past the process's size limit, or another failure
// of `action`.
failure_kind disk_failure(int error_number, disk_action action);

// Throws disk_error for the call that just failed with errno: `what`, then the
// system's words for errno.
[[noreturn]] void throw_disk_error(disk_action action, const std::string& what);

// The name `name` in `folder`, as the calls that take a path want it.
std::string path_in(std::string_view folder, std::string_view name);

// Takes the write lock on the whole file `fd` has open, waiting for it; throws
// disk_error. The lock belongs to the open file, so threads of one process
// exclude each other as processes do.
void lock_file(int fd);

// The same without waiting: false when another holds the lock.
bool try_lock_file(int fd);

bool same_file(const struct stat& one, const struct stat& other);

// What fstat(2) says of the file `fd` has open, at `path`. Throws disk_error.
struct stat stat_open_file(int fd, const std::string& path);

// What lstat(2) says of `path`. Throws disk_error.
struct stat stat_name(const std::string& path);

// Whether `path` names the file `file` describes itself, not a link to it.
bool is_named(const std::string& path, const struct stat& file);

// Locks the file that `fd` has open, or, when that file no longer has the name
// `path`, the file now there, opening it with `open_flags` into `fd`. Returns
// false when nothing is there and `open_flags` does not create it. Throws
// disk_error.
bool lock_named_file(const std::string& path, unique_fd& fd, int open_flags);

// Removes the regular file at `path` unless another holds its lock, as a
// program's own file is locked while in use. Best effort.
void remove_unless_locked(const std::string& path);

// A new file in `folder` for the program's own use, locked, so a tidy of the
// folder by another process can tell that it is in use once it has a name.
// Unnamed where the file system allows; otherwise named `stem` followed by six
// random characters, and `name` holds its path. Throws disk_error.
unique_fd create_scratch_file(const std::string& folder, std::string_view stem, std::string& name);

// A new unnamed file in `folder` for a track's body, with a track file's mode,
// for link_new_file(); nothing where the file system has no unnamed files or
// the file cannot be made (the caller then takes the way that names the file
// first, which says why).
unique_fd create_unnamed_file(const std::string& folder);

// Whether files made by create_unnamed_file() can be made in `folder`.
bool takes_unnamed_files(const std::string& folder);

// Gives the unnamed file `fd` the path `target` in one step, so the file is
// whole the moment it has a name. False when `target` exists or the file
// system links no file, with nothing changed. Throws disk_error.
bool link_new_file(int fd, const std::string& target);

// Gives the scratch file `fd` the path `target`, which must not exist yet;
// `name` then holds `target`. On file systems without hard links, a named
// scratch file is renamed instead. Throws disk_error.
void link_scratch_file(int fd, std::string& name, const std::string& target);

// Writes all of `data` at `offset`, in pieces the page cache fills cheaply.
// Throws disk_error.
void write_all(int fd, const char* data, std::size_t size, off_t offset);

// Writes `first` and then `second` at `offset`, in one call where it can.
// Throws disk_error.
void write_all(int fd, std::string_view first, std::string_view second, off_t offset);

// Copies the bytes of `from_fd` from `from_offset` up to `end` to `to_fd` at
// `to_offset`, in the kernel where it can. Throws disk_error.
void copy_range(int from_fd, off_t from_offset, off_t end, int to_fd, off_t to_offset);

// Sets aside room on the disk for `length` bytes of `fd`'s file without
// changing its size. Throws disk_error (failure_kind::disk_full) when the disk
// cannot hold them; does nothing where the file system sets no room aside.
void set_room_aside(int fd, std::uint64_t length);

// Makes the file `fd` has open durable, content and all it is known by;
// `what` names it in the failure. Throws disk_error.
void sync_file(int fd, const std::string& what);

// Makes the content of the file `fd` has open, at `path`, durable. Throws
// disk_error.
void sync_file_data(int fd, const std::string& path);

// Up to `max_bytes` from the start of the regular file at `path`, never
// through a symbolic link; empty when it cannot be read.
std::string read_file_start(const std::string& path, std::size_t max_bytes);

// The names in `folder`, "." and ".." left out; none when it cannot be read.
std::vector<std::string> folder_entry_names(const std::string& folder);

// Makes the names in `folder` durable. Throws disk_error.
void sync_folder(const std::string& folder);

// Renames `from` to `to` unless `to` exists; false when it does. On file
// systems without RENAME_NOREPLACE and hard links, the rename follows a look
// that `to` is free: within this process nothing creates a name through
// open_creating() in between, between processes a window stays. Throws
// disk_error for any other failure.
bool rename_without_replacing(const std::string& from, const std::string& to);

// open(2) of `path` with `flags` that may create the file, never between the
// look and the rename of rename_without_replacing() in this process: one
// driver (exfat-fuse) aborts when a rename replaces a file that is held open.
int open_creating(const std::string& path, int flags);

// Moves the file at `path` to the fresh name `aside` and renames `from` into
// its place, never over a file that is open; false, with `from` left as it
// was, when another file took `path` in between. The file moved aside is
// removed. Throws disk_error.
bool replace_by_moving_aside(const std::string& path, const std::string& aside, const std::string& from);
