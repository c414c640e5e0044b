// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

// What a front end asks of the local disk outside a download job, in the
// words a download's own failures get.

// Makes `folder`, where course folders are to go, and any parent missing, so
// that a run of many courses can say at once that none of them can be saved.
// Returns why it cannot be made, in the words a course folder that cannot be
// made gets; nothing when it stands.
std::optional<std::string> make_base_folder(const std::string& folder);

// Why a write failed with `error_number`, when the number says more than
// that the write failed (a full disk, a file too large); nothing otherwise.
std::optional<std::string> write_failure_cause(int error_number);
