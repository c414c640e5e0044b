// SPDX-License-Identifier: MIT
// Any title bytes in: a name that is one path component inside its folder.
#include "engine/disk/disk_names.h"

#include <cstdlib>
#include <filesystem>

namespace {

// Feeds arbitrary bytes as a title to the folder and track file name makers, under both settings
// of the Windows rule, and aborts when a result breaks a naming rule, which the fuzzer reports as
// a crash. Both kinds of name pass through the same path component check.
void check_one_component(const std::string& name)
{
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
        std::abort();
    // The path comparison below would let "." through: "/course/." normalises to "/course/", whose
    // parent path is still "/course".
    if (name == "." || name == "..")
        std::abort();
    const std::filesystem::path folder("/course");
    const std::filesystem::path joined = (folder / name).lexically_normal();
    if (!name.empty() && joined.parent_path() != folder)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    const std::string_view title(reinterpret_cast<const char*>(data), size);

    for (const bool windows_only : {false, true}) {
        const name_rules rules{k_default_name_max, windows_only};
        const std::string folder_name = make_name_component(title, rules);
        check_one_component(folder_name);
        if (folder_name.empty() || folder_name.size() > k_default_name_max)
            std::abort();
        if (windows_only && (folder_name.ends_with('.') || folder_name.ends_with(' ')
                             || folder_name.find_first_of("\":*<>?|") != std::string::npos))
            std::abort();

        const std::string file_name = make_track_file_name(title, 7, rules);
        check_one_component(file_name);
        // The bare extension is refused too, so something must always stand before ".mp3".
        if (!file_name.ends_with(".mp3") || file_name == ".mp3" || file_name.find('\'') != std::string::npos
            || file_name.size() > k_default_name_max)
            std::abort();
    }
    return 0;
}
