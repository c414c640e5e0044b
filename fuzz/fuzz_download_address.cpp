// SPDX-License-Identifier: MIT
// Any bytes in as a track address: a download address and a request address
// that libcurl's URL parser accepts.
#include "engine/course/download_address.h"
#include "engine/net/curl_handles.h"
#include "engine/net/request_address.h"

#include <curl/curl.h>

#include <cstdlib>

namespace {

bool is_printable_ascii(std::string_view text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7e)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const std::string download = make_download_address(bytes);
    if (!is_printable_ascii(download) || !download.ends_with(".mp3"))
        std::abort();
    if (make_download_address(bytes) != download)
        std::abort();

    for (const std::string& address : {std::string(bytes), download}) {
        const std::string request = encode_request_address(address);
        if (!is_printable_ascii(request) || request.find(' ') != std::string::npos)
            std::abort();
        // Encoding is idempotent: an address already fit to send is left alone.
        if (encode_request_address(request) != request)
            std::abort();
        const curl_url_ptr url(curl_url());
        const std::string absolute = "http://127.0.0.1/" + request;
        if (curl_url_set(url.get(), CURLUPART_URL, absolute.c_str(), 0) != CURLUE_OK)
            std::abort();
    }
    return 0;
}
