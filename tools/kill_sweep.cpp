// SPDX-License-Identifier: MIT
// Kills a download job at many points spread over its run, then downloads the
// course again and checks that every track file is a sequence of whole
// bodies, with nothing else left in the course folder.
//
//   kill_sweep [points] [slow ms]
//
// points: how many kills (default 200). slow ms: how much longer each placing
// call takes (default 20), so that more kills land inside one; 0 leaves the
// program's own timing. Prints where the kills landed and any file found
// broken; exits 1 if any was.

#include "course_fixture.h"
#include "course_job.h"
#include "loopback_server.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

struct sweep_track {
    std::string title;
    std::size_t size;
    bool earlier;
};

// Large bodies go through a spool file, small ones stay in memory; half the
// files hold something already, so bodies go in behind it.
std::vector<sweep_track> make_tracks()
{
    std::vector<sweep_track> tracks;
    for (int i = 0; i < 12; ++i)
        tracks.push_back({"t" + std::to_string(i), i % 3 == 0 ? std::size_t{3} << 20 : std::size_t{200} << 10,
                          i % 2 == 1});
    return tracks;
}

// Where the kill landed, from the placing trace: inside the placing call that
// began last and never ended, or outside any.
std::string landing(const std::string& trace)
{
    std::map<std::string, int> open;
    std::size_t start = 0;
    while (start < trace.size()) {
        const auto end = trace.find('\n', start);
        const std::string line = trace.substr(start, end - start);
        start = end == std::string::npos ? trace.size() : end + 1;
        const auto blank = line.find(' ');
        const std::string what = line.substr(0, blank);
        const std::string rest = line.substr(blank + 1);
        if (what == "begin") {
            ++open[rest];
        } else if (what == "end") {
            --open[rest];
        }
    }
    for (const auto& [call, count] : open)
        if (count > 0)
            return "inside " + call.substr(0, call.find(' '));
    return "outside placing";
}

} // namespace

int main(int argc, char** argv)
{
    const int points = argc > 1 ? std::atoi(argv[1]) : 200;
    const int slow_ms = argc > 2 ? std::atoi(argv[2]) : 20;
    const auto tracks = make_tracks();

    loopback_server server;
    std::vector<std::pair<std::string, std::string>> script;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        script.push_back({tracks[i].title, server.address("/t/" + std::to_string(i) + ".m4a")});
        server.answer("/t/" + std::to_string(i) + ".mp3", track_body(i, tracks[i].size), 200, "audio/mpeg");
    }
    server.answer("/course", make_course_page("sweep", server.address("/list.js")));
    server.answer("/list.js", make_track_script(script));
    const std::string page = server.address("/course");

    temporary_working_dir scratch;
    const std::vector<std::string> slow = {"LD_PRELOAD=" SLOW_PLACING_PATH,
                                           "PLACING_SLOW_MS=" + std::to_string(slow_ms)};

    // A run, killed after `kill_after` unless that is zero. Whether it ended
    // by itself with success.
    auto run_course = [&](const fs::path& work, const std::vector<std::string>& environment,
                          std::chrono::milliseconds kill_after) -> bool {
        const std::string log = (work / "job.log").string();
        auto job = start_course_job(page, work, environment, log);
        if (kill_after.count() > 0) {
            std::this_thread::sleep_for(kill_after);
            job->signal(SIGKILL);
        }
        const auto status = job->wait_for_end(120s);
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    };
    // Whole runs first, to know how long a run takes once caches are warm.
    std::chrono::milliseconds run_time = 1h;
    for (int run = 0; run < 3; ++run) {
        const fs::path timing = scratch.path() / ("timing" + std::to_string(run));
        fs::create_directories(timing);
        const auto started = steady::now();
        if (!run_course(timing, slow, 0ms)) {
            std::fprintf(stderr, "a whole run failed\n");
            return 1;
        }
        run_time = std::min(run_time, std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - started));
    }

    std::map<std::string, int> landings;
    int broken = 0;
    for (int point = 0; point < points; ++point) {
        const fs::path work = scratch.path() / ("point" + std::to_string(point));
        const fs::path folder = work / "sweep";
        fs::create_directories(folder);
        for (const auto& track : tracks)
            if (track.earlier)
                std::ofstream(folder / (track.title + ".mp3")) << "earlier";
        const fs::path trace = work / "placing.trace";
        std::vector<std::string> environment = slow;
        environment.push_back("PLACING_TRACE=" + trace.string());
        const auto kill_after = std::chrono::milliseconds(1 + run_time.count() * (2 * point + 1) / (2 * points));
        const bool ended_first = run_course(work, environment, kill_after);
        ++landings[ended_first ? "after the job ended" : landing(read_file_bytes(trace))];
        if (!run_course(work, {}, 0ms)) {
            std::printf("point %d (%lld ms): the second download failed\n", point,
                        static_cast<long long>(kill_after.count()));
            ++broken;
            continue;
        }
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
            ++entries;
        if (entries != tracks.size()) {
            std::printf("point %d (%lld ms): %zu entries in the course folder\n", point,
                        static_cast<long long>(kill_after.count()), entries);
            ++broken;
        }
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            const auto bodies = count_whole_bodies(read_file_bytes(folder / (tracks[i].title + ".mp3")),
                                                   tracks[i].earlier ? "earlier" : "", track_body(i, tracks[i].size));
            if (!bodies || *bodies < 1 || *bodies > 2) {
                std::printf("point %d (%lld ms): %s.mp3 is not whole bodies\n", point,
                            static_cast<long long>(kill_after.count()), tracks[i].title.c_str());
                ++broken;
            }
        }
        fs::remove_all(work);
    }
    std::printf("%d kills over a run of %lld ms (%zu tracks, placing calls slowed by %d ms):\n", points,
                static_cast<long long>(run_time.count()), tracks.size(), slow_ms);
    for (const auto& [where, count] : landings)
        std::printf("  %-24s %d\n", where.c_str(), count);
    std::printf("files not whole after the next download: %d\n", broken);
    return broken == 0 ? 0 : 1;
}
