// SPDX-License-Identifier: MIT
#include "engine/net/address_resolution.h"

#include "engine/net/curl_handles.h"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <utility>

namespace {

bool is_scheme_char(char c, bool first)
{
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return letter || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

// scheme ":" at the start, as RFC 3986 spells a scheme.
bool names_its_scheme(std::string_view address)
{
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (address[i] == ':')
            return i > 0;
        if (!is_scheme_char(address[i], i == 0))
            return false;
    }
    return false;
}

// What a browser keeps of an address as written (the URL standard's parsing):
// nothing of the control characters and blanks around it, and no tab or line
// break inside, which markup and scripts wrap long addresses with.
std::string without_layout_characters(std::string_view written)
{
    const auto is_control_or_blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!written.empty() && is_control_or_blank(written.front()))
        written.remove_prefix(1);
    while (!written.empty() && is_control_or_blank(written.back()))
        written.remove_suffix(1);
    std::string kept;
    kept.reserve(written.size());
    for (const char c : written)
        if (c != '\t' && c != '\n' && c != '\r')
            kept += c;
    return kept;
}

// Where the user name and password of `address` stand: from just after
// "://" to the '@' that ends them; nothing when it holds none.
std::optional<std::pair<std::size_t, std::size_t>> find_user_information(std::string_view address)
{
    const std::size_t authority = address.find("://");
    if (authority == std::string_view::npos || !names_its_scheme(address.substr(0, authority + 1)))
        return std::nullopt;
    const std::size_t start = authority + 3;
    const std::size_t authority_end = address.find_first_of("/?#", start);
    const std::size_t at = address.substr(0, authority_end).rfind('@');
    if (at == std::string_view::npos || at < start)
        return std::nullopt;
    return std::pair{start, at};
}

} // namespace

std::string resolve_address(const std::string& base, std::string_view written)
{
    const std::string reference_text = without_layout_characters(written);
    const std::string_view reference = reference_text;
    if (reference.empty() || names_its_scheme(reference))
        return reference_text;
    // libcurl resolves a fragment alone against the base's folder, not its
    // document; RFC 3986 keeps the whole base but its fragment.
    if (reference.front() == '#')
        return base.substr(0, base.find('#')) + std::string(reference);

    curl_url_ptr url(curl_url());
    if (!url)
        throw std::bad_alloc();
    // Blanks inside the reference are kept, encoded, as they would be in a request.
    if (curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK
        || curl_url_set(url.get(), CURLUPART_URL, reference_text.c_str(), CURLU_ALLOW_SPACE) != CURLUE_OK)
        return reference_text;
    char* resolved = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK || !resolved)
        return reference_text;
    curl_text_ptr owned(resolved);
    return std::string(resolved);
}

std::string strip_address_secrets(std::string_view address)
{
    address = address.substr(0, address.find('#'));
    const auto user_information = find_user_information(address);
    if (!user_information)
        return std::string(address);
    return std::string(address.substr(0, user_information->first))
           + std::string(address.substr(user_information->second + 1));
}

std::string without_password(std::string_view address)
{
    const auto user_information = find_user_information(address);
    if (!user_information)
        return std::string(address);
    const auto [start, at] = *user_information;
    const std::size_t colon = address.substr(0, at).find(':', start);
    if (colon == std::string_view::npos)
        return std::string(address);
    return std::string(address.substr(0, colon)) + std::string(address.substr(at));
}

std::string same_page_key(std::string_view address)
{
    const std::string written = without_layout_characters(address);
    curl_url_ptr url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, written.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return written;
    std::string host = url_part(url.get(), CURLUPART_HOST);
    for (char& c : host)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    std::string key = url_part(url.get(), CURLUPART_SCHEME) + "://" + host;
    if (const std::string port = url_part(url.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT); !port.empty())
        key += ":" + port;
    const std::string path = url_part(url.get(), CURLUPART_PATH);
    key += path.empty() ? "/" : path;
    if (const std::string query = url_part(url.get(), CURLUPART_QUERY); !query.empty())
        key += "?" + query;
    return key;
}
