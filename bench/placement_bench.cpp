// Placing a first body of 64 KiB into a new track file, the disk work every
// track of a fresh course repeats: made with its body in one step where the
// folder takes unnamed files, or made empty when the track starts and then
// filled out of its name, as on file systems without unnamed files.

#include "engine/disk/file_ops.h"
#include "engine/disk/body_spool.h"
#include "engine/disk/track_placement.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int k_files_per_folder = 1000;

void place_first_body(benchmark::State& state)
{
    const auto missing = state.range(0) == 0 ? missing_track_file::make_when_placed : missing_track_file::create;
    std::string pattern = (fs::temp_directory_path() / "placement-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string folder = pattern;
    if (missing == missing_track_file::make_when_placed && !takes_unnamed_files(folder)) {
        fs::remove_all(folder);
        state.SkipWithError("the temporary folder takes no unnamed files");
        return;
    }
    const std::string body(64 << 10, 'x');
    int placed = 0;
    for (auto _ : state) {
        // A course folder of a thousand tracks at most, as in the benchmark.
        if (placed % k_files_per_folder == 0 && placed > 0) {
            state.PauseTiming();
            for (const auto& entry : fs::directory_iterator(folder))
                fs::remove(entry.path());
            state.ResumeTiming();
        }
        const std::string name = "第" + std::to_string(placed % k_files_per_folder) + "课.mp3";
        opened_track_file opened = open_track_file(folder, name, missing);
        body_spool spool(folder);
        spool.write(body);
        spool.place_into(name, std::move(opened.fd));
        ++placed;
    }
    fs::remove_all(folder);
    state.SetBytesProcessed(static_cast<std::int64_t>(placed) * static_cast<std::int64_t>(body.size()));
}

} // namespace

BENCHMARK(place_first_body)->ArgName("named_first")->Arg(0)->Arg(1);

BENCHMARK_MAIN();
