// SPDX-License-Identifier: MIT
#include "engine/course/header_sets.h"

#include "engine/net/address_resolution.h"
#include "engine/net/request_address.h"

#include <algorithm>

#ifndef COURSE_SITE_HOST
#error "COURSE_SITE_HOST is set by the build"
#endif

const char* const k_course_site_host = COURSE_SITE_HOST;

namespace {

constexpr char k_user_agent[] = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                                "(KHTML, like Gecko) Chrome/83.0.4103.116 Safari/537.36";

// The lines both sets share, in the order they go out; the sets differ only
// in what they accept as content coding and in the download set's Referer.
header_set make_headers(std::string accept_encoding)
{
    return {
        {"Accept", "*/*"},
        {"Accept-Encoding", std::move(accept_encoding)},
        {"Accept-Language", "zh-CN,zh;q=0.9"},
        {"Cache-Control", "no-cache"},
        {"Connection", "keep-alive"},
        {"Host", k_course_site_host},
        {"Pragma", "no-cache"},
        {"User-Agent", k_user_agent},
    };
}

} // namespace

header_set make_page_headers()
{
    return make_headers("gzip, deflate");
}

header_set make_download_headers(const std::string& page_address)
{
    header_set headers = make_headers("identity;q=1, *;q=0");
    const auto user_agent = std::find_if(headers.begin(), headers.end(),
                                         [](const header_line& line) { return line.name == "User-Agent"; });
    // The entered address goes out as typed, without the user name, password
    // and fragment it may hold (tracks may come from another host), and with
    // the characters a header or address may not hold percent-encoded.
    headers.insert(user_agent, {"Referer", encode_request_address(strip_address_secrets(page_address))});
    return headers;
}
