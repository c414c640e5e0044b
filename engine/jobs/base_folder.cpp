#include "engine/jobs/base_folder.h"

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
