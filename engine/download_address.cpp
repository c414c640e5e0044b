#include "download_address.h"

namespace {

constexpr char k_lower_hex[] = "0123456789abcdef";
constexpr char k_upper_hex[] = "0123456789ABCDEF";

std::string escape_bytes(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size() * 2);
    // Unsigned, since where char is signed a byte from 0x80 up would be negative and c >> 4 would
    // index before k_lower_hex.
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

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// RFC 3986 unreserved and reserved characters: these may stand in an address
// as they are.
bool may_stand_in_address(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '-': case '.': case '_': case '~':
    case ':': case '/': case '?': case '#': case '[': case ']': case '@':
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
        return true;
    default:
        return false;
    }
}

} // namespace

std::string make_url_save(std::string_view url)
{
    const std::string text = replace_backslash_x(escape_bytes(url));
    const std::size_t last_slash = text.rfind('/');
    const std::size_t segment_start = last_slash == std::string::npos ? 0 : last_slash + 1;
    const std::size_t first_dot = text.find('.', segment_start);
    const std::size_t stem_end = first_dot == std::string::npos ? text.size() : first_dot;

    std::string address = text.substr(0, stem_end);
    for (std::size_t i = segment_start; i < address.size(); ++i)
        if (address[i] >= 'a' && address[i] <= 'z')
            address[i] = static_cast<char>(address[i] - 'a' + 'A');
    return address + ".mp3";
}

std::string encode_request_address(std::string_view address)
{
    std::string out;
    out.reserve(address.size());
    for (std::size_t i = 0; i < address.size(); ++i) {
        const auto c = static_cast<unsigned char>(address[i]);
        const bool is_escape = c == '%' && i + 2 < address.size() && is_hex_digit(address[i + 1])
                               && is_hex_digit(address[i + 2]);
        if (is_escape || may_stand_in_address(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += k_upper_hex[c >> 4];
            out += k_upper_hex[c & 0xf];
        }
    }
    return out;
}
