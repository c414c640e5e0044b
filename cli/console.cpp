// SPDX-License-Identifier: MIT
#include "console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

// Back to the line's start, then erase to its end: the line is redrawn where it stands.
constexpr std::string_view k_wipe = "\r\x1b[K";

std::mutex console_mutex;
bool progress_drawn = false;

void write_out(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace

bool console_is_terminal()
{
    static const bool terminal = [] {
        // A terminal that cannot move the cursor back gets plain lines.
        const char* type = std::getenv("TERM");
        return ::isatty(STDERR_FILENO) == 1 && type && *type && std::string_view(type) != "dumb";
    }();
    return terminal;
}

std::size_t console_width()
{
    struct winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

void print_line(std::string_view line)
{
    std::lock_guard lock(console_mutex);
    std::string text;
    if (progress_drawn)
        text = k_wipe;
    progress_drawn = false;
    text.append(line);
    text.push_back('\n');
    write_out(text);
}

void draw_progress(std::string_view text)
{
    std::lock_guard lock(console_mutex);
    std::string drawn(k_wipe);
    drawn.append(text);
    write_out(drawn);
    progress_drawn = true;
}

void clear_progress()
{
    std::lock_guard lock(console_mutex);
    if (progress_drawn)
        write_out(k_wipe);
    progress_drawn = false;
}
