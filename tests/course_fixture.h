// SPDX-License-Identifier: MIT
#pragma once

// What a test serves and where it downloads to: a course page and track
// script in the site's layout, served on a loopback server, the header lines
// the engine must send for them, and a working directory to download into.

#include "loopback_server.h"

#include "engine/course/header_sets.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

// A course page as the course site lays it out: the track script is the second
// script of the inner div of the "biaoqian1" block.
inline std::string make_course_page(const std::string& title, const std::string& script_address)
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title
           + "</title></head><body>\n<div class=\"biaoqian1\"><div>\n<script src=\"/static/player.js\"></script>\n"
             "<script src=\""
           + script_address + "\"></script>\n</div></div>\n</body></html>\n";
}

// A track script in the site's layout, one object per track. Titles are
// written as given (quotes included), addresses inside single quotes.
inline std::string make_track_script(const std::vector<std::pair<std::string, std::string>>& tracks)
{
    std::string script = "var musicList = [\n";
    for (const auto& [title, address] : tracks)
        script += "  {\n    title : " + title + ",\n    src    : '" + address + "',\n  },\n";
    return script + "];\n";
}

// Serves a course page titled `title` at `prefix` + "/course/1" and its track
// script at `prefix` + "/js/list.js". Each track is (title as written in the
// script, path on `server`, or "" for an empty address). Returns the page's
// address.
inline std::string serve_course(loopback_server& server, const std::string& title,
                                const std::vector<std::pair<std::string, std::string>>& tracks,
                                const std::string& prefix = "")
{
    std::vector<std::pair<std::string, std::string>> script_tracks;
    for (const auto& [track_title, path] : tracks)
        script_tracks.emplace_back(track_title, path.empty() ? path : server.address(path));
    server.answer(prefix + "/course/1", make_course_page(title, server.address(prefix + "/js/list.js")), 200,
                  "text/html; charset=utf-8");
    server.answer(prefix + "/js/list.js", make_track_script(script_tracks), 200, "application/javascript");
    return server.address(prefix + "/course/1");
}

// A track body that names its track, so bodies of different tracks differ.
inline std::string track_body(std::size_t track, std::size_t size)
{
    std::string body = "track " + std::to_string(track) + " ";
    body.resize(size, static_cast<char>('a' + track % 26));
    return body;
}

using header_lines = std::vector<std::pair<std::string, std::string>>;

// The header lines, as sent_header_lines() gives them, that the engine must
// send to the course site: a browser's, with `accept_encoding`, and a Referer
// line when `referer` is not empty.
inline header_lines expected_header_lines(const std::string& accept_encoding, const std::string& referer = "")
{
    header_lines lines = {
        {"accept", "*/*"},
        {"accept-encoding", accept_encoding},
        {"accept-language", "zh-CN,zh;q=0.9"},
        {"cache-control", "no-cache"},
        {"connection", "keep-alive"},
        {"host", k_course_site_host},
        {"pragma", "no-cache"},
        {"user-agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                       "Chrome/83.0.4103.116 Safari/537.36"},
    };
    if (!referer.empty())
        lines.emplace_back("referer", referer);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A fresh working directory for one test: the process works inside it while
// the object lives, and it is removed afterwards.
class temporary_working_dir {
public:
    temporary_working_dir() : previous_(std::filesystem::current_path())
    {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path()
                / ("course-test-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(path_);
        std::filesystem::current_path(path_);
    }
    ~temporary_working_dir()
    {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    temporary_working_dir(const temporary_working_dir&) = delete;
    temporary_working_dir& operator=(const temporary_working_dir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

inline std::string read_file_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
