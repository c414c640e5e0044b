// Runs one download job in a process of its own, so a test can kill it part-way:
//   course_job_runner <course page address> <working directory>
// Exits 0 once every track has ended, 1 if the course could not be read or
// its folder made.
#include "engine/get_url_js.h"
#include "engine/init_engine.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <course page address> <working directory>\n", argv[0]);
        return 2;
    }
    init_engine();
    try {
        std::filesystem::current_path(argv[2]);
        auto course = std::make_shared<get_url_js>(argv[1]);
        course->run();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
