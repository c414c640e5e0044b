// SPDX-License-Identifier: MIT
#include "engine/course/download_address.h"

namespace {

constexpr char k_lower_hex[] = "0123456789abcdef";

// The result is printable ASCII only: a backslash is doubled, and a byte with no short escape
// becomes four characters, so 0xe8 gives "\xe8".
std::string escape_bytes(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size() * 2);
    // Unsigned, so that bytes from 0x80 up stay positive and their high half indexes the digit
    // table within range.
    for (unsigned char c : bytes) {
        if (c == '\\') {
            text += "\\\\";
        } else if (c == '\t') {
            text += "\\t";
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\r') {
            text += "\\r";
        } else if (c < 0x20 || c >= 0x7f) {
            text += "\\x";
            text += k_lower_hex[c >> 4];
            text += k_lower_hex[c & 0xf];
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

// Looks at one pair at a time, so a backslash and "x" already in the address, doubled to "\\x" by
// the escaping, come out as "\%".
std::string replace_backslash_x(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'x') {
            out += '%';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

std::string make_download_address(std::string_view url)
{
    const std::string text = replace_backslash_x(escape_bytes(url));
    const std::size_t last_slash = text.rfind('/');
    const std::size_t segment_start = last_slash == std::string::npos ? 0 : last_slash + 1;
    // Searching from the segment's start keeps dots in the host or folders from cutting the
    // address.
    const std::size_t first_dot = text.find('.', segment_start);
    const std::size_t stem_end = first_dot == std::string::npos ? text.size() : first_dot;

    std::string address = text.substr(0, stem_end);
    // Runs after the escaping, so hex digits in the last segment are raised too, while earlier
    // segments keep lower-case ones.
    for (std::size_t i = segment_start; i < address.size(); ++i)
        if (address[i] >= 'a' && address[i] <= 'z')
            address[i] = static_cast<char>(address[i] - 'a' + 'A');
    return address + ".mp3";
}
