// Downloads one course into a given folder the way the window's job does, so
// that run.sh can time the engine against other download tools.
//
//   bench_driver <course address> <output folder> [CA file]
//
// Prints the time spent reading the course page and track script (the other
// tools are handed the list of addresses), the number of tracks and every
// failed track; exits non-zero when the course cannot be read or any track
// fails.

#include "engine/get_url_js.h"
#include "engine/http.h"
#include "engine/init_engine.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s <course address> <output folder> [CA file]\n", argv[0]);
        return 2;
    }
    init_engine();

    try {
        http_settings settings;
        if (argc == 4)
            settings.extra_ca_file = std::filesystem::absolute(argv[3]).string();
        std::filesystem::current_path(argv[2]);
        const auto started = std::chrono::steady_clock::now();
        auto course = std::make_shared<get_url_js>(argv[1], settings);
        const std::chrono::duration<double> reading = std::chrono::steady_clock::now() - started;
        std::printf("course read in %.3f s\n", reading.count());
        course->run();
        const auto failures = course->failures();
        std::printf("%zu tracks, %zu failed\n", course->num_music, failures.size());
        for (const auto& failure : failures)
            std::fprintf(stderr, "failed: %s (%s)\n", failure.file_name.c_str(), failure.reason.c_str());
        return failures.empty() ? 0 : 1;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
}
