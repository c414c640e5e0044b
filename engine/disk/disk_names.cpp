#include "engine/disk/disk_names.h"

#include "engine/utf8.h"

#include <unistd.h>

#include <algorithm>

namespace {

constexpr std::string_view k_track_suffix = ".mp3";

std::string replace_separators(std::string_view title)
{
    std::string name(title);
    std::replace(name.begin(), name.end(), '/', '_');
    std::replace(name.begin(), name.end(), '\\', '_');
    return name;
}

} // namespace

std::size_t name_max_in(const std::string& folder)
{
    const long reported = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return reported > 0 ? static_cast<std::size_t>(reported) : k_default_name_max;
}

std::string make_name_component(std::string_view title, std::size_t name_max)
{
    std::string name(utf8_prefix(replace_separators(title), name_max));
    if (name == "." || name == "..")
        name.assign(name.size(), '_');
    return name;
}

std::string make_track_file_name(std::string_view track_title, std::size_t name_max)
{
    std::string unquoted;
    unquoted.reserve(track_title.size());
    for (char c : track_title)
        if (c != '\'')
            unquoted += c;
    const std::size_t stem_max = name_max > k_track_suffix.size() ? name_max - k_track_suffix.size() : 0;
    // With ".mp3" behind it, even a title of dots cannot name the folder or its
    // parent, so such a title stays as written.
    return std::string(utf8_prefix(replace_separators(unquoted), stem_max)) + std::string(k_track_suffix);
}
