#pragma once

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
};

// Reads the command line and the list file it names. Returns the options
// (each course address once, where it is first given), or the exit status to
// end with at once: 0 after --help or --version (printed on standard output;
// 74 when that could not be written, said on standard error), 64 after a
// usage error (a one-line hint printed on standard error).
std::variant<cli_options, int> parse_options(int argc, char** argv);
