// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string_view>

// Standard error, shared by the report lines and the progress line so that a
// line never lands inside a half-drawn progress line. Safe from any thread.

// Whether the progress line may be drawn: standard error is a terminal, and
// TERM names one that can move the cursor (set, and not "dumb").
bool console_is_terminal();

// The columns of the terminal on standard error as it is now, 0 when unknown.
// Asked afresh each time, so a window made narrower is followed.
std::size_t console_width();

// Writes `line` and a line break, first wiping the progress line if one is drawn.
void print_line(std::string_view line);

// Draws `text` in place of the progress line now drawn, if any.
void draw_progress(std::string_view text);

// Wipes the progress line, if one is drawn.
void clear_progress();
