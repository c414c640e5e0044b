#pragma once

#include "engine/disk/body_buffer.h"
#include "engine/disk/unique_fd.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

// Holds one track's body until the transfer is known to be complete: in
// memory while it is small, past that in an unnamed file in the course
// folder. Nothing of it survives the object or the process.
class body_spool {
public:
    explicit body_spool(std::string folder);
    ~body_spool();
    body_spool(const body_spool&) = delete;
    body_spool& operator=(const body_spool&) = delete;

    // Throws disk_error.
    void write(std::string_view piece);

    // Drops what was written so far, for a body that starts again.
    void restart();

    // Sets aside room on the disk for a body of `length` bytes before any of
    // it arrives, so that when the disk cannot hold it the track fails at once
    // (disk_error, failure_kind::disk_full) and leaves the room to the others.
    // A file system that cannot set room aside gets none.
    void reserve(std::uint64_t length);

    // Puts the whole body into the track file `file_name` in the body's
    // folder, as place_body() (track_placement.h) does, `track_fd` being what
    // open_track_file() opened. Throws disk_error.
    void place_into(std::string_view file_name, unique_fd track_fd);

private:
    void write_to_file(std::string_view piece);
    void write_pending_to_file();
    // Writes what is held in memory and the bytes held back after the last
    // page boundary, so the file holds the whole body.
    void write_rest_to_file();
    // Makes room for the body in memory, once bytes come.
    void take_buffer();

    std::string folder_;
    body_buffer pending_;
    unique_fd fd_;
    // The body file's name while it has one: only where the file system has
    // no unnamed files.
    std::string named_path_;
    // Bytes in the file; the bytes after them wait in held_ for the next page
    // boundary.
    off_t size_ = 0;
    std::string held_;
};
