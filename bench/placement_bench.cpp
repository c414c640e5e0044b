// SPDX-License-Identifier: MIT
// Placing a first body of 64 KiB into a new track file, the disk work every
// track of a fresh course repeats: made with its body in one step where the
// folder takes unnamed files, or made empty when the track starts and then
// filled out of its name, as on file systems without unnamed files; each
// with no tag, or with the ID3v2.3 tag --tags puts ahead of it (rendered from
// the body's first bytes and written with it).

#include "engine/disk/file_ops.h"
#include "engine/disk/body_spool.h"
#include "engine/disk/track_placement.h"
#include "engine/run/track_tag.h"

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
    const bool tagged = state.range(1) != 0;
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
        front_maker make_front;
        if (tagged) {
            const track_tag_fields fields{.title = name.substr(0, name.size() - 4),
                                          .course_title = "某某课程",
                                          .position = static_cast<std::size_t>(placed % k_files_per_folder + 1),
                                          .track_count = k_files_per_folder};
            make_front = [fields](std::string_view head, bool whole) {
                return make_track_tag_front(fields, head, whole);
            };
        }
        body_spool spool(folder, std::move(make_front));
        spool.write(body);
        spool.place_into(name, std::move(opened.fd));
        ++placed;
    }
    fs::remove_all(folder);
    state.SetBytesProcessed(static_cast<std::int64_t>(placed) * static_cast<std::int64_t>(body.size()));
}

// The tag alone: what --tags adds to every track before any byte is written.
void render_track_tag(benchmark::State& state)
{
    const track_tag_fields fields{.title = "第12课 某某", .course_title = "某某课程", .position = 12, .track_count = 120};
    const std::string head(16 << 10, 'x');
    for (auto _ : state)
        benchmark::DoNotOptimize(make_track_tag_front(fields, head, false));
}

} // namespace

BENCHMARK(render_track_tag);
BENCHMARK(place_first_body)->ArgNames({"named_first", "tagged"})->ArgsProduct({{0, 1}, {0, 1}});

BENCHMARK_MAIN();
