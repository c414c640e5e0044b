// SPDX-License-Identifier: MIT
#include "engine/visible_text.h"

#include <cstdio>

namespace {

// Turns text into a form fit for display in one pass: plain ASCII and whole multi-byte characters
// are copied, while controls, line separators and broken sequences go through one escape writer.
// Each round looks at the byte at the current position and moves on by what it consumed, so the
// output keeps the input's order.
std::string escape_code_point(unsigned code_point)
{
    switch (code_point) {
    case 0:
        return "\\0";
    case '\t':
        return "\\t";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    default:
        break;
    }
    char escape[8];
    std::snprintf(escape, sizeof escape, code_point < 0x100 ? "\\x%02x" : "\\u%04x", code_point);
    return escape;
}

bool is_continuation(unsigned char c)
{
    return (c & 0xc0) == 0x80;
}

} // namespace

std::string make_visible_text(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            shown += escape_code_point(c);
            ++i;
            continue;
        }
        if (c < 0x80) {
            shown += static_cast<char>(c);
            ++i;
            continue;
        }
        // A stray continuation byte gets length 1, which is never whole, so it is escaped.
        const std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
        bool whole = length > 1 && i + length <= text.size();
        for (std::size_t k = 1; whole && k < length; ++k)
            whole = is_continuation(static_cast<unsigned char>(text[i + k]));
        // Only the lead is consumed, so what follows is looked at afresh: 0xe8 followed by "A"
        // gives \xe8 and then A.
        if (!whole) {
            shown += escape_code_point(c);
            ++i;
            continue;
        }
        const auto next = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]) & 0x3fu; };
        // Stays 0 for four-byte characters, which are therefore copied. The bytes e2 80 a8 give
        // 0x2000 | 0 | 0x28 = 0x2028, which is escaped.
        unsigned code_point = 0;
        if (length == 2)
            code_point = ((c & 0x1fu) << 6) | next(1);
        else if (length == 3)
            code_point = ((c & 0x0fu) << 12) | (next(1) << 6) | next(2);
        // C1 controls and the two Unicode line breaks; nothing longer needs escaping.
        if ((code_point >= 0x80 && code_point <= 0x9f) || code_point == 0x2028 || code_point == 0x2029)
            shown += escape_code_point(code_point);
        else
            shown.append(text.substr(i, length));
        i += length;
    }
    return shown;
}
