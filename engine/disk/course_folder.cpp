// SPDX-License-Identifier: MIT
#include "engine/disk/course_folder.h"

#include "engine/disk/disk_names.h"
#include "engine/disk/file_ops.h"
#include "engine/errors.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

void create_base_folder(const std::string& base_folder)
{
    std::error_code error;
    std::filesystem::create_directories(base_folder, error);
    if (error)
        throw disk_error(disk_failure(error.value(), disk_action::make_folder),
                         "cannot create " + base_folder + ": " + error.message());
}

void require_base_folder(const std::string& base_folder)
{
    struct stat there {};
    if (::stat(base_folder.c_str(), &there) != 0)
        throw disk_error(failure_kind::save_folder_missing, base_folder + " is not there");
}

namespace {

// Whether something stands at `path`: true for a folder or a link to one,
// which is used, and nothing is created either way.
bool stands_there(const std::string& path)
{
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) != 0)
        return false;
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0 || !S_ISDIR(target.st_mode))
        throw disk_error(failure_kind::folder_name_taken, path + " exists and is not a folder");
    return true;
}

} // namespace

std::string make_course_folder(const std::string& base_folder, const std::string& title, bool make_base)
{
    const std::string parent = base_folder.empty() ? std::filesystem::current_path().string() : base_folder;
    if (!base_folder.empty() && make_base)
        create_base_folder(base_folder);
    else if (!base_folder.empty())
        require_base_folder(base_folder);
    name_rules rules = name_rules_in(parent);
    for (;;) {
        const std::string name = make_name_component(title, rules);
        if (name.find('\0') != std::string::npos)
            throw disk_error(failure_kind::cannot_create_folder, "page title cannot name a folder");
        const std::string path = parent + "/" + name;
        if (stands_there(path) || ::mkdir(path.c_str(), 0777) == 0)
            return path;
        const int error = errno;
        if (!rules.windows_only && is_refused_name(error) && ::access(parent.c_str(), F_OK) == 0) {
            // A file system that takes Windows' names only, and did not show it.
            rules.windows_only = true;
            continue;
        }
        // Another job creating the folder in between makes this one fail, as
        // any other failure to create it would.
        throw disk_error(disk_failure(error, disk_action::make_folder),
                         "cannot create " + path + ": " + std::strerror(error));
    }
}

std::string course_folder_path(const std::string& base_folder, const std::string& title)
{
    const std::string parent = base_folder.empty() ? std::filesystem::current_path().string() : base_folder;
    std::error_code ignored;
    const std::filesystem::path real_parent = std::filesystem::weakly_canonical(parent, ignored);
    const std::string known = real_parent.empty() ? parent : real_parent.string();
    return known + "/" + make_name_component(title, name_rules_in(known));
}
