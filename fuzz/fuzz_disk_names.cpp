// Any title bytes in: a name that is one path component inside its folder.
#include "engine/disk/disk_names.h"

#include <cstdlib>
#include <filesystem>

namespace {

void check_one_component(const std::string& name)
{
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
        std::abort();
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

    const std::string folder_name = make_name_component(title);
    check_one_component(folder_name);
    // Only a title too long for one name is shortened, by less than one character.
    if (title.size() <= k_default_name_max ? folder_name.size() != title.size()
                                           : folder_name.size() > k_default_name_max
                                                 || folder_name.size() + 3 < k_default_name_max)
        std::abort();

    const std::string file_name = make_track_file_name(title);
    check_one_component(file_name);
    if (!file_name.ends_with(".mp3") || file_name.find('\'') != std::string::npos
        || file_name.size() > k_default_name_max)
        std::abort();
    return 0;
}
