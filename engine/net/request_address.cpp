#include "engine/net/request_address.h"

namespace {

constexpr char k_upper_hex[] = "0123456789ABCDEF";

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
