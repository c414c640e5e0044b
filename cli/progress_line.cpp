// SPDX-License-Identifier: MIT
#include "progress_line.h"

#include "console.h"

#include "engine/jobs/progress_figures.h"

#include <chrono>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

constexpr auto k_redraw_every = 200ms;

// Columns a text of the progress line takes on a terminal: it holds ASCII
// and Chinese characters only, and each Chinese one takes two.
std::size_t display_width(std::string_view text)
{
    std::size_t columns = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80)
            columns += 1;
        else if (byte >= 0xC0)
            columns += 2;
    }
    return columns;
}

// `text` cut to at most `columns`, at a whole character.
std::string cut_to_width(std::string_view text, std::size_t columns)
{
    std::string cut;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        while (i + length < text.size() && (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80)
            ++length;
        const std::string_view character = text.substr(i, length);
        if (display_width(cut) + display_width(character) > columns)
            break;
        cut.append(character);
        i += length;
    }
    return cut;
}

} // namespace

std::string fit_in_row(std::string_view text, std::size_t columns)
{
    // The last column stays free: a line that fills it leaves the cursor
    // waiting to wrap, which some terminals do at once.
    return columns == 0 ? std::string(text) : cut_to_width(text, columns - 1);
}

std::string format_progress(const download_progress& now, double bytes_per_second, std::size_t columns)
{
    const std::string fields[] = {
        "已完成 " + std::to_string(now.ended) + "/" + std::to_string(now.total),
        "已接收 " + format_bytes(static_cast<double>(now.bytes_received)),
        format_bytes(bytes_per_second) + "/s",
        "正在下载" + std::to_string(now.in_flight) + "个",
    };
    constexpr std::string_view k_gap = "  ";
    std::string line = fit_in_row(fields[0], columns);
    const std::size_t room = columns == 0 ? std::numeric_limits<std::size_t>::max() : columns - 1;
    for (std::size_t i = 1; i < std::size(fields); ++i) {
        if (display_width(line) + k_gap.size() + display_width(fields[i]) > room)
            break;
        line.append(k_gap).append(fields[i]);
    }
    return line;
}

progress_line::progress_line(std::function<download_progress()> read)
    : ticker_([this, read = std::move(read)] {
          rate_meter rate;
          std::unique_lock lock(mutex_);
          while (!stopping_) {
              lock.unlock();
              const download_progress now = read();
              draw_progress(format_progress(now, rate.add(steady::now(), now.bytes_received), console_width()));
              lock.lock();
              wake_.wait_for(lock, k_redraw_every, [this] { return stopping_; });
          }
      })
{
}

progress_line::~progress_line()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    ticker_.join();
    clear_progress();
}
