#pragma once

#include "engine/disk/body_buffer.h"
#include "engine/disk/unique_fd.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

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
    // Left to body_spool::place_into(), which makes it with its whole body in
    // one step where the folder takes unnamed files (takes_unnamed_files()):
    // no empty file to fill and no renames around it.
    make_when_placed,
};

// Opens the track file `file_name` in `folder`, creating it empty if missing
// unless `missing` leaves that to the placement (the result's fd is then
// empty); an existing file keeps its content. Never waits on what stands
// there: a FIFO, socket, device or symbolic link (never followed) fails at once with
// failure_kind::not_a_regular_file. Throws disk_error, also for a name holding
// a NUL, with failure_kind::name_refused when the file system does not take
// the name.
opened_track_file open_track_file(const std::string& folder, std::string_view file_name,
                                  missing_track_file missing = missing_track_file::create);

// Removes the track file `file_name` in `folder`, which this process created
// for a body that did not come, if it is still empty and still the file this
// process made: players list empty files as tracks. A file that holds
// anything, or that another process made meanwhile, stays.
void remove_unused_track_file(const std::string& folder, std::string_view file_name);

// Does the same for every track file this process created and placed nothing
// into, for a program about to end while tracks were still in flight.
void remove_unused_track_files();

struct track_place;

// Clears what a process that was stopped part-way left in a course folder:
// cuts every unfinished append back off its track file and removes body files
// that never reached their place. Leaves alone what a running process is still
// working on. Best effort: a folder that cannot be read is left as it is.
void tidy_course_folder(const std::string& folder);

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
    // folder, so that a stop of the process at any instant leaves the file
    // holding only whole bodies (an append is on disk before its record goes,
    // so appends hold against a power loss too; first bodies are not synced,
    // which would make every download wait for the disk):
    // - with no `track_fd` (open_track_file() left the file to be made now),
    //   the body is written into an unnamed file that then takes the track's
    //   name in one step, unless a file has taken it meanwhile;
    // - into a track file that is still empty, a body that went to a file of
    //   its own is renamed into place, so it is written to disk once (where
    //   the file system has no unnamed files, the empty file is first moved
    //   aside, not replaced while other transfers may hold it open); a body
    //   held in memory is written into the file while the file is moved out
    //   of its name, and the name is given back once the body is whole;
    // - behind existing content the body is appended after a recovery record
    //   of the old size, which whoever next places a body into that file, or
    //   next tidies the folder, uses to cut back an unfinished append.
    // Placements into one file are serialised across threads and processes by
    // a lock on the file; a file that has been replaced since `track_fd` was
    // opened is opened afresh, so a body never goes into a file without a
    // name. Throws disk_error. Once the program has stopped placing bodies
    // (stop_gate.h), waits until the process ends instead.
    void place_into(std::string_view file_name, unique_fd track_fd);

private:
    void place_locked(const track_place& place, unique_fd track_fd);
    // Returns false when a file has the track's name, or this file system
    // cannot give an unnamed file one.
    bool link_as_new_file(const track_place& place);
    // Returns false when another file has taken the track's name meanwhile.
    bool rename_into_place(const track_place& place, mode_t mode);
    // Returns false when another file has taken the track's name meanwhile.
    bool fill_out_of_place(const track_place& place, int track_fd);
    void append_behind(const track_place& place, int track_fd, off_t old_size);
    void write_to_file(std::string_view piece);
    void write_pending_to_file();
    // Writes what is held in memory and the bytes held back after the last
    // page boundary, so the file holds the whole body.
    void write_rest_to_file();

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
