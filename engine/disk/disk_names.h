// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The longest name most file systems take, and what is assumed where a folder
// does not report its own limit.
inline constexpr std::size_t k_default_name_max = 255;

// The longest name, in bytes, that the file system holding `folder` takes
// inside it; k_default_name_max when it reports none.
std::size_t name_max_in(const std::string& folder);

// What names in one folder may be.
struct name_rules {
    // In bytes.
    std::size_t name_max = k_default_name_max;
    // The folder's file system takes only names Windows takes (FAT, exFAT,
    // NTFS, SMB shares): `" * : < > ? |` become their full-width forms,
    // control characters a blank, trailing dots and blanks go, and a reserved
    // device name (CON, NUL, COM1, ...) gets a "_" behind it.
    bool windows_only = false;
};

// The rules for names inside `folder`: its name limit, and Windows' names
// where its file system is one of Windows' own (by its type, or for FUSE by
// its mount type: any driver of a whole disk) or refuses a name Windows
// refuses (judged by a probe where neither tells).
name_rules name_rules_in(const std::string& folder);

// Whether `error`, from creating `name` in a folder that exists, means that
// the file system refuses the name itself.
bool is_refused_name(int error);

// A title as a browser shows it: blanks, tabs and line breaks at either end
// dropped, every run of them inside one blank.
std::string collapse_blanks(std::string_view title);

// The course folder's name for a page title: the title as a browser shows it,
// "/" and "\" as "_", cut at the last whole character within
// `rules.name_max` bytes. A title that leaves nothing, or only "." or "..",
// gives make_untitled_course_name() (status_texts.h), so the name can never
// mean the folder itself, its parent or a hidden file. A NUL is kept: opening such a name must fail
// rather than cut it short.
std::string make_name_component(std::string_view title, const name_rules& rules = {});

// The file name of track `position` (counted from 1): its title as a browser
// shows it, without single quotes and with "/" and "\" replaced, cut like a
// folder name so that with ".mp3" behind it the name fits. A cut name ends in
// "~" and eight hexadecimal digits of a hash of the whole title, so titles
// that differ only past the limit get files of their own, under the same
// names on every run. A title that leaves nothing, or only "." or "..", gives
// make_untitled_track_name(position) (status_texts.h) and ".mp3".
std::string make_track_file_name(std::string_view track_title, std::size_t position, const name_rules& rules = {});

// The same with the track's place in the course before its title, zero-padded
// to the digits of `track_count` and at least two: "03 - 第3课.mp3", "003 - …" in
// a course of 120. The title is cut so that the number and ".mp3" stay.
std::string make_numbered_track_file_name(std::string_view track_title, std::size_t position,
                                          std::size_t track_count, const name_rules& rules = {});
