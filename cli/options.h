// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// What one run of the command is asked to do.
struct cli_options {
    // In the order given: those on the command line, then those of the list
    // file; each only once.
    std::vector<std::string> addresses;
    // Where the course folders go; empty for the working directory.
    std::string folder;
    // An absolute path; may be empty.
    std::string ca_file;
    bool quiet = false;
    // Leave tracks whose files already hold data as they are.
    bool skip_existing = false;
    // Track files named with their place in the course ("03 - 第3课.mp3").
    bool number_tracks = false;
    // "<course>.m3u8" in the course folder after each course.
    bool write_playlist = false;
    // Start new track files with an ID3v2.3 tag.
    bool tag_tracks = false;
    // In place of what the environment says, when given: the proxy for every
    // request ("" for none), and the hosts reached without it.
    std::optional<std::string> proxy;
    std::optional<std::string> no_proxy;
    // A cookies file (Netscape format), an absolute path; empty for none.
    std::string cookie_file;
    // The most each course receives a second, all its tracks together; 0 for no limit.
    std::uint64_t max_receive_bytes_per_second = 0;
    // Tracks in flight at once, 1 to 10.
    std::size_t tracks_at_once = 10;
};

// Reads the command line and the list file it names. Returns the options
// (each course address once, where it is first given), or the exit status to
// end with at once: 0 after --help or --version (printed on standard output;
// 74 when that could not be written, said on standard error), 64 after a
// usage error (a one-line hint printed on standard error).
std::variant<cli_options, int> parse_options(int argc, char** argv);
