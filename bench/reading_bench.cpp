// How fast the course readers and the download address maker are on inputs
// far larger than a real course.

#include "course_fixture.h"

#include "engine/course_page.h"
#include "engine/download_address.h"
#include "engine/init_engine.h"
#include "engine/track_script.h"

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Half the tracks Chinese, half ASCII, some titles quoted, as on the site.
std::string make_large_script(int track_count)
{
    std::vector<std::pair<std::string, std::string>> tracks;
    tracks.reserve(static_cast<std::size_t>(track_count));
    for (int i = 0; i < track_count; ++i) {
        const std::string number = std::to_string(i + 1);
        if (i % 2 == 0)
            tracks.emplace_back("'第" + number + "课 声母和韵母'",
                                "https://www.varnelto.com/upload/课程/第" + number + "课.m4a");
        else
            tracks.emplace_back("Lesson " + number + " tones",
                                "https://www.varnelto.com/upload/course/lesson" + number + ".m4a");
    }
    return make_track_script(tracks);
}

// A course page padded with ordinary markup before the marking block, so the
// parser and both look-ups walk the whole document.
std::string make_large_page(std::size_t target_bytes)
{
    const std::string block = "<div class=\"item\"><p class=\"intro\">第一课：声母、韵母和声调。"
                              "Pinyin practice with tones.</p><a href=\"/course/1234.html\">课程</a>"
                              "<script>var n = 1;</script></div>\n";
    std::string filler;
    filler.reserve(target_bytes + block.size());
    while (filler.size() < target_bytes)
        filler += block;
    std::string page = make_course_page("汉语拼音入门 - 课程", "https://www.varnelto.com/js/tracks.js");
    page.insert(page.find("<body>") + std::string_view("<body>").size(), filler);
    return page;
}

void read_track_script_of_100000_tracks(benchmark::State& state)
{
    const std::string script = make_large_script(100000);
    for (auto _ : state) {
        auto tracks = read_track_script(script);
        benchmark::DoNotOptimize(tracks.data());
        if (tracks.size() != 100000)
            state.SkipWithError("wrong track count");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(script.size()));
}
BENCHMARK(read_track_script_of_100000_tracks)->Unit(benchmark::kMillisecond);

void read_course_page_of_5_mb(benchmark::State& state)
{
    const std::string page = make_large_page(5u << 20);
    for (auto _ : state) {
        auto found = read_course_page(page);
        benchmark::DoNotOptimize(found.title.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}
BENCHMARK(read_course_page_of_5_mb)->Unit(benchmark::kMillisecond);

void make_download_address(benchmark::State& state)
{
    static constexpr std::array<std::string_view, 3> addresses = {
        "https://www.varnelto.com/upload/course/lesson0042.m4a",
        "https://www.varnelto.com/upload/课程/第42课 声母和韵母.m4a",
        "https://www.varnelto.com/upload/a b/track.M4A?v=1.2",
    };
    const std::string_view address = addresses[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state) {
        auto download_address = make_url_save(address);
        benchmark::DoNotOptimize(download_address.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(address.size()));
}
BENCHMARK(make_download_address)->DenseRange(0, 2)->ArgName("address");

} // namespace

int main(int argc, char** argv)
{
    init_engine();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
