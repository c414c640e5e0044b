#include "progress_line.h"

#include "console.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

constexpr auto k_redraw_every = 200ms;
// The rate is taken over this much of the recent past: steady enough to read,
// recent enough to show a stall.
constexpr auto k_rate_window = 3s;

std::string format_bytes(double bytes)
{
    static constexpr const char* k_units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    std::size_t unit = 0;
    while (bytes >= 1024 && unit + 1 < std::size(k_units)) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, k_units[unit]);
    return text;
}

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

// Bytes received per second over the recent past.
class rate_meter {
public:
    double add(steady::time_point when, std::uint64_t bytes)
    {
        samples_.emplace_back(when, bytes);
        while (samples_.size() > 2 && when - samples_[1].first >= k_rate_window)
            samples_.pop_front();
        const auto& [first_when, first_bytes] = samples_.front();
        const std::chrono::duration<double> span = when - first_when;
        return span.count() > 0 ? static_cast<double>(bytes - first_bytes) / span.count() : 0.0;
    }

private:
    std::deque<std::pair<steady::time_point, std::uint64_t>> samples_;
};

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
