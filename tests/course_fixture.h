#pragma once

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
