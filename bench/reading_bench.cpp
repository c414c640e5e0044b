// SPDX-License-Identifier: MIT
// How fast the course readers and the download address maker are on inputs
// far larger than a real course.

#include "course_fixture.h"
#include "course_page_reference.h"

#include "engine/course/course_page.h"
#include "engine/course/download_address.h"
#include "engine/jobs/init_engine.h"
#include "engine/course/track_script.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <libxml/xmlmemory.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <array>
#include <cstdlib>
#include <fstream>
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

// Peak memory of reading one page: the bytes libxml2 holds at its peak,
// counted through its allocator hooks, plus the peak of everything else as the
// kernel's high-water mark of resident memory shows it. The high-water mark is
// reset, and freed heap given back, before each read; the page itself is
// resident before the read and not counted.
std::atomic<std::size_t> libxml2_bytes{0};
std::atomic<std::size_t> libxml2_peak{0};

void note_allocated(void* block)
{
    if (!block)
        return;
    const std::size_t now = libxml2_bytes += malloc_usable_size(block);
    std::size_t peak = libxml2_peak;
    while (now > peak && !libxml2_peak.compare_exchange_weak(peak, now)) {
    }
}
void counted_free(void* block)
{
    libxml2_bytes -= malloc_usable_size(block);
    std::free(block);
}
void* counted_malloc(std::size_t size)
{
    void* block = std::malloc(size);
    note_allocated(block);
    return block;
}
void* counted_realloc(void* block, std::size_t size)
{
    const std::size_t old_size = malloc_usable_size(block);
    void* moved = std::realloc(block, size);
    if (moved) {
        libxml2_bytes -= old_size;
        note_allocated(moved);
    }
    return moved;
}
char* counted_strdup(const char* text)
{
    char* copy = strdup(text);
    note_allocated(copy);
    return copy;
}

long resident_kib(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string_view(field).size()));
    return -1;
}

// Pages of the shapes that cost a whole tree most per byte; each ends with
// the marking block, so reading must walk all of it.
std::string make_page_of_small_tags(std::size_t target_bytes, int shape)
{
    std::string page = "<html><head><title>课程</title></head><body>";
    for (int i = 0; page.size() < target_bytes; ++i) {
        switch (shape) {
        case 0:  // empty inline elements
            page += "<b></b><i></i><br>";
            break;
        case 1:  // short texts between tags
            page += "<i>x</i>y<br>";
            break;
        case 2:  // many attributes
            page += "<p a b c d e f g h j k l m>";
            break;
        default:  // a new tag name every time
            page += "<t" + std::to_string(i) + "></t" + std::to_string(i) + ">";
        }
    }
    return page + "<div class=\"biaoqian1\"><div><script></script><script src=\"/js/list.js\"></script></div></div>";
}

template <typename Read>
void measure_peak(benchmark::State& state, const std::string& page, Read read)
{
    long peak_kib = 0;
    std::size_t xml_peak = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const long before = resident_kib("VmRSS:");
        std::ofstream("/proc/self/clear_refs") << "5";
        libxml2_peak = libxml2_bytes.load();
        const std::size_t xml_before = libxml2_bytes;
        read(page);
        peak_kib = std::max(peak_kib, resident_kib("VmHWM:") - before);
        xml_peak = std::max(xml_peak, libxml2_peak - xml_before);
    }
    state.counters["page_MiB"] = static_cast<double>(page.size()) / (1 << 20);
    state.counters["rss_peak_MiB"] = static_cast<double>(peak_kib) / 1024;
    state.counters["libxml2_peak_MiB"] = static_cast<double>(xml_peak) / (1 << 20);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}

// At the page cap, and on pages of 30 MB of small tags, which took a whole
// tree 1.25 GiB.
void peak_memory_of_page_reader(benchmark::State& state)
{
    const std::string page = make_page_of_small_tags(static_cast<std::size_t>(state.range(0)) << 20,
                                                     static_cast<int>(state.range(1)));
    measure_peak(state, page, [](const std::string& bytes) {
        auto found = read_course_page(bytes);
        if (found.script_address != "/js/list.js")
            std::abort();
    });
}
// New tag names grow libxml2's name dictionary, and slowly: at 30 MB that
// shape alone takes minutes, whichever way the page is read.
BENCHMARK(peak_memory_of_page_reader)
    ->Args({8, 0})->Args({8, 1})->Args({8, 2})->Args({8, 3})
    ->Args({30, 0})->Args({30, 1})->Args({30, 2})
    ->ArgNames({"MiB", "shape"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The same reading on the whole tree, for comparison; only at the cap.
void peak_memory_of_whole_tree(benchmark::State& state)
{
    const std::string page = make_page_of_small_tags(8u << 20, static_cast<int>(state.range(0)));
    measure_peak(state, page, [](const std::string& bytes) {
        auto found = read_course_page_whole(bytes);
        benchmark::DoNotOptimize(found.title);
    });
}
BENCHMARK(peak_memory_of_whole_tree)->DenseRange(0, 3)->ArgName("shape")->Unit(benchmark::kMillisecond)->Iterations(1);

void making_download_addresses(benchmark::State& state)
{
    static constexpr std::array<std::string_view, 3> addresses = {
        "https://www.varnelto.com/upload/course/lesson0042.m4a",
        "https://www.varnelto.com/upload/课程/第42课 声母和韵母.m4a",
        "https://www.varnelto.com/upload/a b/track.M4A?v=1.2",
    };
    const std::string_view address = addresses[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state) {
        auto download_address = ::make_download_address(address);
        benchmark::DoNotOptimize(download_address.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(address.size()));
}
BENCHMARK(making_download_addresses)->DenseRange(0, 2)->ArgName("address");

} // namespace

int main(int argc, char** argv)
{
    // Before any other call into libxml2, so that every block it holds is counted.
    xmlMemSetup(counted_free, counted_malloc, counted_realloc, counted_strdup);
    init_engine();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
