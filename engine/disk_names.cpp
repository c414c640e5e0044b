#include "disk_names.h"

#include <algorithm>

std::string make_name_component(std::string_view title)
{
    std::string name(title);
    std::replace(name.begin(), name.end(), '/', '_');
    std::replace(name.begin(), name.end(), '\\', '_');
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
    return make_name_component(unquoted) + ".mp3";
}
