// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <memory>
#include <string_view>

// What to make of a content coding the program cannot undo.
enum class unknown_coding {
    refuse,
    // The body is taken as sent, as curl and browsers take it for a request
    // that asked for no coding: the label is more often wrong than the data.
    keep_as_sent,
};

// Undoes the content coding a response names in its Content-Encoding lines:
// none, gzip or deflate (zlib data, or raw deflate data as some servers send),
// as read_content_coding reads it.
// A body counts only once its compressed stream has reached its end: libcurl's
// own decoder passes a gzip stream cut short as a whole body whenever the HTTP
// framing around it is complete.
class content_decoder {
public:
    // `coding` is the Content-Encoding value, several lines joined with commas.
    // Throws fetch_error as read_content_coding does.
    explicit content_decoder(std::string_view coding, unknown_coding unknown = unknown_coding::refuse);
    ~content_decoder();
    content_decoder(const content_decoder&) = delete;
    content_decoder& operator=(const content_decoder&) = delete;

    // Decodes the next piece of the body into `out`. Throws fetch_error on
    // data that is not of the named coding.
    void feed(std::string_view piece, const std::function<void(std::string_view)>& out);

    // Throws fetch_error unless the compressed stream ended.
    void finish() const;

    // Whether the body has a coding to undo, so its bytes on the wire are not
    // the bytes it decodes to.
    bool decodes() const noexcept { return zlib_ != nullptr; }

private:
    struct zlib_state;
    std::unique_ptr<zlib_state> zlib_;
};
