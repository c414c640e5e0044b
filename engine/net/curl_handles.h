// SPDX-License-Identifier: MIT
#pragma once

#include "engine/c_handle.h"

#include <curl/curl.h>

#include <memory>
#include <string>

// libcurl's handles, each with the function that frees it.
using curl_easy_ptr = c_handle<CURL, curl_easy_cleanup>;
using curl_multi_ptr = c_handle<CURLM, curl_multi_cleanup>;
using curl_slist_ptr = c_handle<curl_slist, curl_slist_free_all>;
using curl_url_ptr = c_handle<CURLU, curl_url_cleanup>;
using curl_text_ptr = c_handle<char, curl_free>;

// One part of a parsed address (curl_url_get with `flags`); empty when it has none.
inline std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text)
        return {};
    const curl_text_ptr owned(text);
    return text;
}
