// SPDX-License-Identifier: MIT
// Track script bytes in: tracks in script order, or a read_error out.
#include "engine/errors.h"
#include "engine/course/track_script.h"
#include "engine/utf8.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const std::vector<track> tracks = read_track_script(bytes);
        if (!is_valid_utf8(bytes))
            std::abort();
        for (const track& item : tracks) {
            // A title ends at the first comma of its line, an address at the
            // first single quote; neither ever spans a line feed.
            if (item.title.find_first_of(",\n") != std::string::npos)
                std::abort();
            if (item.address.find_first_of("'\n") != std::string::npos)
                std::abort();
            if (bytes.find("title : " + item.title + ",") == std::string_view::npos)
                std::abort();
            if (bytes.find("src    : '" + item.address + "'") == std::string_view::npos)
                std::abort();
        }
    } catch (const read_error&) {
    }
    return 0;
}
