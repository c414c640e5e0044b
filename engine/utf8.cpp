// SPDX-License-Identifier: MIT
#include "engine/utf8.h"

// Walks the bytes one character at a time, taking the sequence length from the lead byte and
// refusing at the first bad one; the second function shortens text without splitting a character.
bool is_valid_utf8(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p < end) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        int continuation;
        unsigned char second_low = 0x80, second_high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf) {
            continuation = 1;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            continuation = 2;
            if (lead == 0xe0)
                second_low = 0xa0; // overlong
            if (lead == 0xed)
                second_high = 0x9f; // surrogates
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            continuation = 3;
            if (lead == 0xf0)
                second_low = 0x90; // overlong
            if (lead == 0xf4)
                second_high = 0x8f; // above U+10FFFF
        } else {
            return false;
        }
        // The bytes left include the lead, so a sequence cut short by the end of input fails here,
        // before p[1] is read.
        if (end - p <= continuation)
            return false;
        if (p[1] < second_low || p[1] > second_high)
            return false;
        for (int i = 2; i <= continuation; ++i)
            if ((p[i] & 0xc0) != 0x80)
                return false;
        p += continuation + 1;
    }
    return true;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes)
{
    if (text.size() <= max_bytes)
        return text;
    // text[end] is the first byte dropped, and is in range because the text is longer than the
    // limit. For "a课" (4 bytes) cut at 3, end steps back over two continuation bytes to 1, leaving
    // "a".
    std::size_t end = max_bytes;
    // A continuation byte at the cut means the cut falls inside a character,
    // which starts at most three bytes earlier.
    while (end > 0 && max_bytes - end < 3 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
        --end;
    return text.substr(0, end);
}
