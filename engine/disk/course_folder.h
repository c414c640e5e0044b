// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// Makes the folder a course is saved in, `make_name_component(title, rules)`
// under `base_folder` (the working directory when empty), creating
// `base_folder` first when it is missing and `make_base` is set (otherwise a
// missing one fails with failure_kind::save_folder_missing), and returns its
// path. A folder
// already there, or a link to one, is used as it is; anything else standing
// at the name fails with failure_kind::folder_name_taken. A file system that
// refuses the name without having shown that it takes Windows' names only is
// asked again with Windows' names. Throws disk_error.
// Makes `base_folder`, where course folders go, and any parent missing.
// Throws disk_error in the words of a folder that cannot be made.
void create_base_folder(const std::string& base_folder);

// Throws disk_error with failure_kind::save_folder_missing when nothing
// stands at `base_folder` (through links); what stands there and is no folder
// fails as the course folder is made under it.
void require_base_folder(const std::string& base_folder);

std::string make_course_folder(const std::string& base_folder, const std::string& title, bool make_base = true);

// The path make_course_folder() gives the folder of `title` under
// `base_folder`, found without making anything: the base folder's real path
// (links resolved), then the name its file system takes. A file system that
// shows only on making the folder that it takes Windows' names only gets
// another name in the end.
std::string course_folder_path(const std::string& base_folder, const std::string& title);
