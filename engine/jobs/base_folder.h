#pragma once

#include <optional>
#include <string>

// Makes `folder`, where course folders are to go, and any parent missing, so
// that a run of many courses can say at once that none of them can be saved.
// Returns why it cannot be made, in the words a course folder that cannot be
// made gets; nothing when it stands.
std::optional<std::string> make_base_folder(const std::string& folder);
