// SPDX-License-Identifier: MIT
#pragma once

#include "engine/disk/unique_fd.h"

#include <sys/types.h>

#include <string>
#include <string_view>

// Track files opened for bodies, and whole bodies placed into them so that a
// stop of the process at any instant leaves each file holding only whole
// bodies.

// A track file opened to receive a body.
struct opened_track_file {
    unique_fd fd;
    // Whether this open made the file, empty.
    bool created = false;
};

// What open_track_file() does when no file has the track's name yet.
enum class missing_track_file {
    // Made empty now, which also tests the name on any file system.
    create,
    // Left to place_body(), which makes it with its whole body in one step
    // where the folder takes unnamed files (takes_unnamed_files()): no empty
    // file to fill and no renames around it.
    make_when_placed,
};

// Opens the track file `file_name` in `folder`, creating it empty if missing
// unless `missing` leaves that to the placement (the result's fd is then
// empty); an existing file keeps its content. A file made here is noted
// (created_files.h) until a body is placed into it. Never waits on what stands
// there: a FIFO, socket, device or symbolic link (never followed) fails at
// once with failure_kind::not_a_regular_file. Throws disk_error, also for a
// name holding a NUL, with failure_kind::name_refused when the file system
// does not take the name.
opened_track_file open_track_file(const std::string& folder, std::string_view file_name,
                                  missing_track_file missing = missing_track_file::create);

// Where the bytes a file takes from a body differ with the kind of
// placement: a body that becomes a file's first may carry a front (a tag)
// ahead of its bytes, which a body appended behind content must not; the
// body's own first bytes that the front stands in for go back in front of an
// append. Empty: the held bytes go in as they are either way.
struct body_fronts {
    // Put ahead of the held bytes when they are the file's first body; only
    // for a body held in memory, since a body in a file already starts with
    // its front.
    std::string_view first;
    // Put ahead of the held bytes when they are appended; a body in a file
    // leaves out its first `skipped_when_appended` bytes then (the front the
    // file starts with).
    std::string_view appended;
    off_t skipped_when_appended = 0;
};

// A whole body, every byte of it written, as a body_spool holds it.
struct whole_body {
    // The body while it is held in memory; empty when it is in a file.
    std::string_view memory;
    // The body's own file, holding `file_size` bytes, or -1 when the body is
    // in memory. A file with a name is locked by its owner.
    int file = -1;
    off_t file_size = 0;
    // The path of the body's file while it has one, which is only where the
    // file system has no unnamed files, and empty otherwise. Set while an
    // unnamed file is given a name on its way into place, and emptied once the
    // file has the track's name: whatever path it holds when place_body()
    // returns or throws is the owner's to remove.
    std::string& file_path;
    body_fronts fronts = {};
};

// Puts `body` into the track file `file_name` in `folder`, so that a stop of
// the process at any instant leaves the file holding only whole bodies (an
// append is on disk before its record goes, so appends hold against a power
// loss too; first bodies are not synced, which would make every download wait
// for the disk):
// - with no `track_fd` (open_track_file() left the file to be made now), the
//   body is written into an unnamed file that then takes the track's name in
//   one step, unless a file has taken it meanwhile;
// - into a track file that is still empty, a body in a file of its own is
//   renamed into place, so it is written to disk once (where the file system
//   has no unnamed files, the empty file is first moved aside, not replaced
//   while other transfers may hold it open); a body held in memory is written
//   into the file while the file is moved out of its name, and the name is
//   given back once the body is whole;
// - behind existing content the body is appended after a recovery record of
//   the old size (append_records.h).
// A first body goes in with its front (`body.fronts`), an appended one
// without, so a file never holds a front but at its start.
// Placements into one file are serialised across threads and processes by a
// lock on the file; a file that has been replaced since `track_fd` was opened
// is opened afresh, so a body never goes into a file without a name. Throws
// disk_error. Once the program has stopped placing bodies (stop_gate.h),
// waits until the process ends instead.
void place_body(const std::string& folder, std::string_view file_name, unique_fd track_fd, whole_body& body);
