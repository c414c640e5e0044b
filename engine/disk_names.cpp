#include "disk_names.h"

#include <algorithm>

namespace {

std::string replace_separators(std::string_view title)
{
    std::string name(title);
    std::replace(name.begin(), name.end(), '/', '_');
    std::replace(name.begin(), name.end(), '\\', '_');
    return name;
}

} // namespace

std::string make_name_component(std::string_view title)
{
    std::string name = replace_separators(title);
    if (name == "." || name == "..")
        name.assign(name.size(), '_');
    return name;
}

std::string make_track_file_name(std::string_view track_title)
{
    std::string unquoted;
    unquoted.reserve(track_title.size());
    for (char c : track_title)
        if (c != '\'')
            unquoted += c;
    // With ".mp3" behind it, even a title of dots cannot name the folder or its
    // parent, so such a title stays as written.
    return replace_separators(unquoted) + ".mp3";
}
