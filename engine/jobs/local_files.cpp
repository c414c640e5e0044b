// SPDX-License-Identifier: MIT
#include "engine/jobs/local_files.h"

#include "engine/disk/course_folder.h"
#include "engine/disk/file_ops.h"
#include "engine/errors.h"
#include "engine/failure_kind.h"

// Both functions hand disk trouble back as optional text: one catches disk_error and lets any
// other exception through, the other classifies an error number and drops the kind that adds
// nothing.
std::optional<std::string> make_base_folder(const std::string& folder)
{
    try {
        create_base_folder(folder);
    } catch (const disk_error& failure) {
        return failure.reason();
    }
    return std::nullopt;
}

std::optional<std::string> write_failure_cause(int error_number)
{
    const failure_kind reason = disk_failure(error_number, disk_action::write_file);
    if (reason == failure_kind::cannot_write_file)
        return std::nullopt;
    return describe_failure(reason);
}
