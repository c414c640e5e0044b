// SPDX-License-Identifier: MIT
#include "engine/disk/folder_tidy.h"

#include "engine/disk/append_records.h"
#include "engine/disk/body_file_names.h"
#include "engine/disk/file_ops.h"
#include "engine/disk/name_equality.h"
#include "engine/errors.h"

#include <string_view>
#include <vector>

// Sorts the folder's entries by name into three lists, then handles append records, body files and
// probe folders in that order. An entry that matches none of the three tests is passed over.
void tidy_course_folder(const std::string& folder)
{
    std::vector<std::string> records;
    std::vector<std::string> body_files;
    std::vector<std::string> probe_folders;
    for (std::string& name : folder_entry_names(folder)) {
        if (is_append_record_name(name))
            records.push_back(std::move(name));
        else if (std::string_view(name).starts_with(k_body_file_prefix))
            body_files.push_back(std::move(name));
        else if (is_name_probe_folder(name))
            probe_folders.push_back(std::move(name));
    }
    // The try encloses the whole loop, so the first disk_error skips the remaining records, while
    // body files and probe folders still get their turn.
    try {
        for (const auto& name : records)
            tidy_append_record(folder, name);
    } catch (const disk_error&) {
        // Left for whoever next places a body into that file.
    }
    // Half-written playlists are among these, since they are written aside under a body file's
    // name.
    for (const auto& name : body_files)
        remove_unless_locked(path_in(folder, name));
    for (const auto& name : probe_folders)
        remove_stale_name_probe_folder(folder, name);
}
