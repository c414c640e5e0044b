#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

// The sole owners of libcurl's handles, one deleter each.
struct curl_easy_deleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct curl_slist_deleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
struct curl_url_deleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct curl_text_deleter {
    void operator()(char* text) const noexcept { curl_free(text); }
};
using curl_easy_ptr = std::unique_ptr<CURL, curl_easy_deleter>;
using curl_slist_ptr = std::unique_ptr<curl_slist, curl_slist_deleter>;
using curl_url_ptr = std::unique_ptr<CURLU, curl_url_deleter>;
using curl_text_ptr = std::unique_ptr<char, curl_text_deleter>;

// One part of a parsed address (curl_url_get with `flags`); empty when it has none.
inline std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text)
        return {};
    const curl_text_ptr owned(text);
    return text;
}
