#pragma once

#include "unique_fd.h"

#include <string>
#include <string_view>

// Opens a track file for appending, creating it if missing; an existing file
// keeps its content. Throws disk_error, also for a path holding a NUL.
unique_fd open_track_file(const std::string& path);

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

    // Appends everything written so far to the track file in one piece:
    // appends to one path are serialised within the process, and an append
    // that fails part-way is cut back off, so the file only ever grows by
    // whole bodies. Throws disk_error.
    void append_to(int track_fd, const std::string& track_path);

private:
    void write_to_file(std::string_view piece);
    void write_pending_to_file();

    std::string folder_;
    std::string pending_;
    unique_fd fd_;
    off_t size_ = 0;
};
