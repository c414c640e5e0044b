// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

// `text` (UTF-8) with every control character and line or paragraph separator
// written as a visible escape (\0, \t, \n, \r, \x1b, \u2028, ...), so that a
// title holding one shows whole on one line, a screen reader (which may stop
// at a NUL) reads all of it, and a terminal is never sent an escape sequence
// from a title. Bytes that are not UTF-8 are written as \xHH too. Names on
// disk never hold a backslash, so the escapes cannot be mistaken for a name's
// own characters.
std::string make_visible_text(std::string_view text);
