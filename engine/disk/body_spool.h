// SPDX-License-Identifier: MIT
#pragma once

#include "engine/disk/body_buffer.h"
#include "engine/disk/track_placement.h"
#include "engine/disk/unique_fd.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// What goes ahead of a body that becomes a file's first, in place of the
// body's own first `replaced` bytes (a tag of the body's own, whose frames the
// front keeps).
struct body_front {
    std::string bytes;
    std::size_t replaced = 0;
};

// Decides a body's front from its first bytes `head`; returns nothing while
// more of them are needed to tell, which it may do only while `whole` is
// false (more bytes may come). May throw.
using front_maker = std::function<std::optional<body_front>(std::string_view head, bool whole)>;

// Holds one track's body until the transfer is known to be complete: in
// memory while it is small, past that in an unnamed file in the course
// folder. Nothing of it survives the object or the process.
class body_spool {
public:
    // With `make_front`, the body goes into a file as its first body behind
    // the front it makes, and is appended without it.
    explicit body_spool(std::string folder, front_maker make_front = {});
    ~body_spool();
    body_spool(const body_spool&) = delete;
    body_spool& operator=(const body_spool&) = delete;

    // Throws disk_error, or what the front maker throws.
    void write(std::string_view piece);

    // Drops what was written so far, for a body that starts again; its front
    // is decided again.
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
    // The body's bytes past what its front replaces.
    void write_held(std::string_view piece);
    // Asks for the front from the body's first bytes `head`; once it is
    // decided, passes on what follows the bytes it replaces and returns true.
    bool decide_front(std::string_view head, bool whole);
    void create_file();
    // How the held bytes go in as a first body and as an append.
    body_fronts fronts() const;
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
    front_maker make_front_;
    // The body's first bytes while its front is undecided.
    std::string head_;
    std::optional<body_front> front_;
    // The body's own bytes that the front stands in for, put back ahead of an
    // append.
    std::string replaced_;
};
