// SPDX-License-Identifier: MIT
#include "engine/net/proxy_choice.h"

#include "engine/net/curl_handles.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace {

// The first of the variables `names` that is set; a variable set empty counts.
std::optional<std::string> first_set(std::initializer_list<const char*> names)
{
    // The order of `names` is the order of precedence, and an empty value ends the search too:
    // with no_proxy set to "", NO_PROXY is not looked at.
    for (const char* name : names)
        if (const char* value = std::getenv(name))
            return value;
    return std::nullopt;
}

bool equal_ignoring_case(std::string_view one, std::string_view other)
{
    // Given both ends, std::equal also compares the lengths. Only A to Z are folded, whatever the
    // locale.
    return std::equal(one.begin(), one.end(), other.begin(), other.end(), [](char a, char b) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(a) == lower(b);
    });
}

// Whether the first `bits` bits of two addresses of `size` bytes agree.
bool same_prefix(const unsigned char* one, const unsigned char* other, std::size_t size, unsigned bits)
{
    if (bits > size * 8)
        return false;
    const std::size_t whole = bits / 8;
    if (!std::equal(one, one + whole, other))
        return false;
    const unsigned rest = bits % 8;
    // Must come before the next byte is read: for a full IPv6 address `whole` is 16, one past the
    // end of the caller's arrays.
    if (rest == 0)
        return true;
    const unsigned mask = 0xffu << (8 - rest);
    return ((one[whole] ^ other[whole]) & mask) == 0;
}

// `host` an address of `family`; `entry` an address, or a range in CIDR form.
bool address_matches(int family, const std::string& host, std::string_view entry)
{
    const std::size_t size = family == AF_INET ? 4 : 16;
    std::array<unsigned char, 16> host_bytes{};
    std::array<unsigned char, 16> entry_bytes{};
    unsigned bits = static_cast<unsigned>(size * 8);
    if (const auto slash = entry.find('/'); slash != std::string_view::npos) {
        const std::string_view digits = entry.substr(slash + 1);
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
        // A length that is missing, too large for `bits` or followed by other text makes the entry
        // match nothing.
        if (error != std::errc() || end != digits.data() + digits.size())
            return false;
        entry = entry.substr(0, slash);
    }
    // Done after the length is cut off, so that "[fe80::]/10" loses its brackets too.
    if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']')
        entry = entry.substr(1, entry.size() - 2);
    // inet_pton returns 1 only for text in the form of `family`, so an IPv4 entry does not match
    // an IPv6 host.
    return ::inet_pton(family, host.c_str(), host_bytes.data()) == 1
           && ::inet_pton(family, std::string(entry).c_str(), entry_bytes.data()) == 1
           && same_prefix(host_bytes.data(), entry_bytes.data(), size, bits);
}

bool name_matches(std::string_view host, std::string_view entry)
{
    if (entry.starts_with('.'))
        entry.remove_prefix(1);
    if (entry.ends_with('.'))
        entry.remove_suffix(1);
    if (entry.empty())
        return false;
    if (host.size() == entry.size())
        return equal_ignoring_case(host, entry);
    return host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.'
           && equal_ignoring_case(host.substr(host.size() - entry.size()), entry);
}

} // namespace

bool names_host(const std::string& list, const std::string& host)
{
    if (list == "*")
        return true;
    std::string name = host;
    int family = 0;
    std::array<unsigned char, 16> scratch{};
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
        family = AF_INET6;
    } else if (::inet_pton(AF_INET, name.c_str(), scratch.data()) == 1) {
        family = AF_INET;
    } else if (name.ends_with('.')) {
        name.pop_back();
    }
    constexpr std::string_view k_separators = ", \t";
    std::string_view rest = list;
    while (!rest.empty()) {
        const auto start = rest.find_first_not_of(k_separators);
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        // The last entry has no separator after it; std::min turns npos into the remaining length,
        // which remove_prefix needs.
        const auto end = std::min(rest.find_first_of(k_separators), rest.size());
        const std::string_view entry = rest.substr(0, end);
        rest.remove_prefix(end);
        if (family != 0 ? address_matches(family, name, entry) : name_matches(name, entry))
            return true;
    }
    return false;
}

std::string proxy_for(const std::string& address, const std::optional<std::string>& proxy,
                      const std::optional<std::string>& no_proxy)
{
    curl_url_ptr url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK)
        return {};
    const std::string host = url_part(url.get(), CURLUPART_HOST);
    const std::string scheme = url_part(url.get(), CURLUPART_SCHEME);
    // A given list replaces the environment's even when it is empty. It is asked before `proxy`,
    // so a host it names goes direct even when a proxy was given.
    const auto bypass = no_proxy ? no_proxy : first_set({"no_proxy", "NO_PROXY"});
    if (bypass && names_host(*bypass, host))
        return {};
    if (proxy)
        return *proxy;
    // libcurl reads no HTTP_PROXY: a CGI program is handed the request's
    // "Proxy:" header under that name.
    std::optional<std::string> chosen = scheme == "https" ? first_set({"https_proxy", "HTTPS_PROXY"})
                                        : scheme == "http" ? first_set({"http_proxy"})
                                                           : std::nullopt;
    // A scheme variable set to "" counts as chosen, so all_proxy is not asked and the result is
    // "".
    if (!chosen)
        chosen = first_set({"all_proxy", "ALL_PROXY"});
    return chosen.value_or("");
}
