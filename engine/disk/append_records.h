// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// Recovery records: a body appended behind a track file's content is preceded
// by a record of the file's old size, durable before the append starts and
// removed once the append is durable, so an append cut short by a stop at any
// instant, or a power loss, can be cut back off the file.

// Records that the track file `track_name` in `folder` is about to grow from
// `old_size`; the record is durable when this returns. Throws disk_error.
void write_append_record(const std::string& folder, std::string_view track_name, off_t old_size);

// Removes the record of `track_name` in `folder`, once its append is durable
// or undone. Best effort.
void remove_append_record(const std::string& folder, std::string_view track_name);

// Undoes an append to the track file `track_fd`, named `track_name` in
// `folder`, that a stopped process left unfinished, and removes its record.
// The caller holds the file's lock, so a record found now is nobody's work in
// progress. Throws disk_error.
void cut_back_unfinished_append(const std::string& folder, std::string_view track_name, int track_fd);

// Whether `name`, in a course folder, is that of a recovery record.
bool is_append_record_name(std::string_view name);

// Cuts back the unfinished append that the record `record_name` in `folder`
// is for, once the track file's lock can be had; removes a record whose
// track file is gone. Leaves alone a file that is not one of the program's
// records. Throws disk_error.
void tidy_append_record(const std::string& folder, const std::string& record_name);
