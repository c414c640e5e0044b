#include "header_sets.h"

#include "download_address.h"

#ifndef COURSE_SITE_HOST
#error "COURSE_SITE_HOST is set by the build"
#endif

const char* const k_course_site_host = COURSE_SITE_HOST;

namespace {
constexpr char k_user_agent[] = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                                "(KHTML, like Gecko) Chrome/83.0.4103.116 Safari/537.36";
}

header_set make_page_headers()
{
    return {
        {"Accept", "*/*"},
        {"Accept-Encoding", "gzip, deflate"},
        {"Accept-Language", "zh-CN,zh;q=0.9"},
        {"Cache-Control", "no-cache"},
        {"Connection", "keep-alive"},
        {"Host", k_course_site_host},
        {"Pragma", "no-cache"},
        {"User-Agent", k_user_agent},
    };
}

header_set make_download_headers(const std::string& url_course)
{
    return {
        {"Accept", "*/*"},
        {"Accept-Encoding", "identity;q=1, *;q=0"},
        {"Accept-Language", "zh-CN,zh;q=0.9"},
        {"Cache-Control", "no-cache"},
        {"Connection", "keep-alive"},
        {"Host", k_course_site_host},
        {"Pragma", "no-cache"},
        // The entered address goes out as typed, only with the characters a
        // header or address may not hold percent-encoded.
        {"Referer", encode_request_address(url_course)},
        {"User-Agent", k_user_agent},
    };
}
