// SPDX-License-Identifier: MIT
#include "engine/net/site_credentials.h"

#include "engine/net/address_resolution.h"
#include "engine/net/curl_handles.h"
#include "engine/net/request_address.h"

#include <algorithm>
#include <cctype>
#include <new>

namespace {

// Takes addresses apart with libcurl's URL parser to find the credentials they hold and the site
// those belong to. read_site_credentials gets its site from site_of, which takes the host from
// host_of. An address that does not parse gives a null handle, which each of the three turns into
// its own empty result.
curl_url_ptr parse_address(std::string_view address)
{
    curl_url_ptr url(curl_url());
    if (!url)
        throw std::bad_alloc();
    // The copy ends the text with a null, which a string_view need not have. With no flags set a
    // scheme is required: "example.org/a" is refused.
    if (curl_url_set(url.get(), CURLUPART_URL, std::string(address).c_str(), 0) != CURLUE_OK)
        return nullptr;
    return url;
}

} // namespace

std::optional<site_credentials> read_site_credentials(std::string_view address)
{
    const curl_url_ptr url = parse_address(address);
    if (!url)
        return std::nullopt;
    std::string user = url_part(url.get(), CURLUPART_USER, CURLU_URLDECODE);
    if (user.empty())
        return std::nullopt;
    return site_credentials{site_of(encode_request_address(strip_address_secrets(address))), std::move(user),
                            url_part(url.get(), CURLUPART_PASSWORD, CURLU_URLDECODE)};
}

std::string site_of(std::string_view address)
{
    const curl_url_ptr url = parse_address(address);
    if (!url)
        return {};
    return url_part(url.get(), CURLUPART_SCHEME) + "://" + host_of(address) + ":"
           + url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

std::string host_of(std::string_view address)
{
    const curl_url_ptr url = parse_address(address);
    if (!url)
        return {};
    std::string host = url_part(url.get(), CURLUPART_HOST);
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return host;
}
