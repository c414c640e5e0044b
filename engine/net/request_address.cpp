// SPDX-License-Identifier: MIT
#include "engine/net/request_address.h"

#include "engine/c_handle.h"

#include <idn2.h>

#include <memory>
#include <optional>

namespace {

constexpr char k_upper_hex[] = "0123456789ABCDEF";

using idn2_text_ptr = c_handle<char, idn2_free>;

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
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

// Where the host of an address with an authority ("scheme://user@host:port/")
// lies in it: empty when it has none, or the host is an IP literal in brackets.
std::string_view host_of(std::string_view address)
{
    const std::size_t authority_start = address.find("://");
    if (authority_start == std::string_view::npos || address.find_first_of("/?#") < authority_start)
        return {};
    std::string_view authority = address.substr(authority_start + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (authority.starts_with('['))
        return {};
    return authority.substr(0, authority.rfind(':'));
}

// `text` with its %XX escapes undone, or nothing when a "%" starts none.
std::optional<std::string> percent_decoded(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !is_hex_digit(text[i + 1]) || !is_hex_digit(text[i + 2]))
            return std::nullopt;
        decoded += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
        i += 2;
    }
    return decoded;
}

// A host name written in Unicode, as UTF-8 or percent-encoded UTF-8 (download
// addresses escape their bytes), in the IDNA ASCII form a name look-up and a
// certificate use ("例子.测试" is "xn--fsqu00a.xn--0zwm56d"). Nothing for an
// ASCII host, and for one that is no valid Unicode host name, which then goes
// out encoded and fails at the request.
std::optional<std::string> ascii_form_of(std::string_view host)
{
    // A "%" left after decoding was written "%25": no host name holds one,
    // and converting it would make encoding the result again change it.
    const auto decoded = percent_decoded(host);
    if (!decoded || decoded->find_first_of(std::string_view("\0%", 2)) != std::string::npos)
        return std::nullopt;
    bool all_ascii = true;
    for (const char c : *decoded)
        all_ascii = all_ascii && static_cast<unsigned char>(c) < 0x80;
    if (all_ascii)
        return std::nullopt;
    // As browsers and libcurl do: IDNA 2008 with the UTS 46 mapping, and its
    // transitional form for the names IDNA 2008 alone disallows.
    char* converted = nullptr;
    int result = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(decoded->c_str()),
                                reinterpret_cast<uint8_t**>(&converted), IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (result == IDN2_DISALLOWED)
        result = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(decoded->c_str()),
                                reinterpret_cast<uint8_t**>(&converted), IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
    idn2_text_ptr owned(converted);
    if (result != IDN2_OK || !converted)
        return std::nullopt;
    return std::string(converted);
}

void append_encoded(std::string& out, std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool is_escape = c == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2]);
        if (is_escape || may_stand_in_address(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += k_upper_hex[c >> 4];
            out += k_upper_hex[c & 0xf];
        }
    }
}

} // namespace

std::string encode_request_address(std::string_view address)
{
    std::string out;
    out.reserve(address.size());
    const std::string_view host = host_of(address);
    const auto ascii_host = host.empty() ? std::nullopt : ascii_form_of(host);
    if (!ascii_host) {
        append_encoded(out, address);
        return out;
    }
    const std::size_t host_start = static_cast<std::size_t>(host.data() - address.data());
    append_encoded(out, address.substr(0, host_start));
    append_encoded(out, *ascii_host);
    append_encoded(out, address.substr(host_start + host.size()));
    return out;
}
