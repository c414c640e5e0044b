#pragma once

#include <functional>
#include <memory>
#include <string_view>

// What to do with a body in a content coding this decoder cannot undo.
enum class unknown_coding {
    refuse,
    // Pass the body on as sent, as curl and browsers do for a request that
    // asked for no coding: the server's label is more often wrong than the data.
    keep_as_sent,
};

// Undoes the content coding a response names in its Content-Encoding lines:
// none, gzip or deflate (zlib data, or raw deflate data as some servers send).
// "identity", and "none", "binary" and "utf-8" as download scripts send them,
// all mean none.
// A body counts only once its compressed stream has reached its end: libcurl's
// own decoder passes a gzip stream cut short as a whole body whenever the HTTP
// framing around it is complete.
class content_decoder {
public:
    // `coding` is the Content-Encoding value, several lines joined with commas.
    // Throws fetch_error for more than one coding to undo, and for a coding
    // other than those above unless `unknown` keeps such a body as sent.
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
