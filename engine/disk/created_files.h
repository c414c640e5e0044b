// SPDX-License-Identifier: MIT
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

// The track files this process created empty for bodies still to come, so
// that those whose bodies never come can be removed again: players list empty
// files as tracks. Safe from any thread; the registry outlives every thread,
// so a stop may remove files while the process ends.

// Notes that this process created the empty track file at `path`, which is
// the file `made` describes.
void note_created_track_file(const std::string& path, const struct stat& made);

// Forgets the track file at `path`, which holds a body now: a stop leaves it be.
void forget_created_track_file(const std::string& path);

// Removes the track file `file_name` in `folder`, which this process created
// for a body that did not come, if it is still empty and still the file this
// process made; waits for a placement into it under way. A file that holds
// anything, or that another process made meanwhile, stays.
void remove_unused_track_file(const std::string& folder, std::string_view file_name);

// Does the same for every track file this process created and placed nothing
// into, for a program about to end while tracks were still in flight; a file
// being placed into is left, without waiting.
void remove_unused_track_files();
