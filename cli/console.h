#pragma once

#include <string_view>

// Standard error, shared by the report lines and the progress line so that a
// line never lands inside a half-drawn progress line. Safe from any thread.

// Whether the progress line may be drawn: standard error is a terminal.
bool console_is_terminal();

// Writes `line` and a line break, first wiping the progress line if one is drawn.
void print_line(std::string_view line);

// Draws `text` in place of the progress line now drawn, if any.
void draw_progress(std::string_view text);

// Wipes the progress line, if one is drawn.
void clear_progress();
