#include "engine/jobs/local_files.h"

#include "engine/disk/file_ops.h"
#include "engine/failure_kind.h"

#include <filesystem>
#include <system_error>

std::optional<std::string> make_base_folder(const std::string& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!error)
        return std::nullopt;
    return describe_failure(disk_failure(error.value(), disk_action::make_folder));
}

std::optional<std::string> write_failure_cause(int error_number)
{
    const failure_kind reason = disk_failure(error_number, disk_action::write_file);
    if (reason == failure_kind::cannot_write_file)
        return std::nullopt;
    return describe_failure(reason);
}
