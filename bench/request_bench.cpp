// SPDX-License-Identifier: MIT
// The client side of one GET on a kept-alive connection: the work every track
// repeats (setting the request up, reading the answer's head, handing the body
// over). The CPU column counts the benchmark's own thread, not the server's.

#include "loopback_server.h"

#include "engine/course/header_sets.h"
#include "engine/jobs/init_engine.h"
#include "engine/net/http.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

void get_on_kept_connection(benchmark::State& state)
{
    init_engine();
    loopback_server server(2);
    const auto body_bytes = static_cast<std::size_t>(state.range(0));
    server.answer("/audio/lesson1.mp3", std::string(body_bytes, 'x'), 200, "audio/mpeg");
    const std::string address = server.address("/audio/lesson1.mp3");
    const header_set headers = make_download_headers("https://www.varnelto.com/course/123");
    http_client client(http_settings{});
    std::uint64_t received = 0;
    std::int64_t requests = 0;
    for (auto _ : state) {
        client.get(address, headers, 1ull << 30, [&received](std::string_view piece) { received += piece.size(); });
        // The server records every request; a long run would otherwise hold them all.
        if (++requests % 1024 == 0) {
            state.PauseTiming();
            server.forget_requests();
            state.ResumeTiming();
        }
    }
    if (received != static_cast<std::uint64_t>(requests) * body_bytes)
        state.SkipWithError("a body came back short");
    state.SetBytesProcessed(static_cast<std::int64_t>(received));
}
BENCHMARK(get_on_kept_connection)->Arg(1024)->Arg(64 << 10)->ArgName("body")->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
