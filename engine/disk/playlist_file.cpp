// SPDX-License-Identifier: MIT
#include "engine/disk/playlist_file.h"

#include "engine/disk/body_file_names.h"
#include "engine/disk/file_ops.h"
#include "engine/disk/unique_fd.h"
#include "engine/errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>

namespace {

bool holds_data(const std::string& path)
{
    struct stat file {};
    return ::lstat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode) && file.st_size > 0;
}

std::string playlist_text(const std::string& folder, const std::vector<playlist_entry>& entries)
{
    std::string text = "#EXTM3U\n";
    std::set<std::string> listed;
    for (const playlist_entry& entry : entries) {
        if (!holds_data(path_in(folder, entry.file_name)) || !listed.insert(entry.file_name).second)
            continue;
        text += "#EXTINF:-1," + entry.title + "\n" + entry.file_name + "\n";
    }
    return text;
}

} // namespace

void write_playlist_file(const std::string& folder, const std::string& name, const std::vector<playlist_entry>& entries)
{
    const std::string text = playlist_text(folder, entries);
    // Named as the program's own files are, so a tidy of the folder removes
    // one a stop left behind; locked while it is written, so a tidy of
    // another process leaves it alone meanwhile.
    const std::string aside = path_in(folder, make_body_file_name());
    unique_fd fd(::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd)
        return;
    try {
        lock_file(fd.get());
        write_all(fd.get(), text.data(), text.size(), 0);
    } catch (const disk_error&) {
        ::unlink(aside.c_str());
        return;
    }
    if (::rename(aside.c_str(), path_in(folder, name).c_str()) != 0)
        ::unlink(aside.c_str());
}
