// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

// One track of a playlist: the title a player shows, and its file's name in
// the playlist's folder.
struct playlist_entry {
    std::string title;
    std::string file_name;
};

// Writes the playlist `name` into `folder` as a UTF-8 M3U (#EXTM3U, an
// #EXTINF line and the file name for each entry in the order given), listing
// only the entries whose files hold data, each file once. The new playlist
// replaces the old one whole (written aside, then renamed over it), so a stop
// at any moment leaves one or the other. Best effort: when it cannot be
// written, the old one stays and nothing is thrown.
void write_playlist_file(const std::string& folder, const std::string& name, const std::vector<playlist_entry>& entries);
