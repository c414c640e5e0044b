// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// Clears what a process that was stopped part-way left in a course folder:
// cuts every unfinished append back off its track file and removes body files
// that never reached their place, and the folders names were probed in. Leaves
// alone what a running process is still working on. Best effort: a folder that
// cannot be read is left as it is.
void tidy_course_folder(const std::string& folder);
