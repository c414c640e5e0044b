#pragma once

#include <string>

// Makes the folder a course is saved in, `make_name_component(title, rules)`
// under `base_folder` (the working directory when empty), creating
// `base_folder` first when it is missing, and returns its path. A folder
// already there, or a link to one, is used as it is; anything else standing
// at the name fails with failure_kind::folder_name_taken. A file system that
// refuses the name without having shown that it takes Windows' names only is
// asked again with Windows' names. Throws disk_error.
std::string make_course_folder(const std::string& base_folder, const std::string& title);
