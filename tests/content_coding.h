// SPDX-License-Identifier: MIT
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// Bodies compressed the way a server sends them, for answers that set their own
// Content-Encoding line. HTTP's "deflate" is the zlib format, but some servers
// send raw deflate under that name; "gzip" adds the gzip wrapper.
enum class content_coding { gzip, deflate, raw_deflate };

inline const char* content_coding_name(content_coding coding)
{
    return coding == content_coding::gzip ? "gzip" : "deflate";
}

// `body` compressed with `coding`, followed inside the stream by
// `zero_bytes_after` zero bytes: those are fed a piece at a time, so a body
// that inflates to far more than the test could hold is cheap to make.
inline std::string encode_body(std::string_view body, content_coding coding, std::uint64_t zero_bytes_after = 0)
{
    const int window_bits = coding == content_coding::gzip ? 15 + 16 : coding == content_coding::deflate ? 15 : -15;
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out;
    int result = Z_OK;
    auto feed = [&](std::string_view piece, int flush) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        stream.avail_in = static_cast<uInt>(piece.size());
        char buffer[1 << 16];
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            result = deflate(&stream, flush);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (flush == Z_FINISH ? result == Z_OK : stream.avail_out == 0);
    };
    feed(body, Z_NO_FLUSH);
    const std::string zeros(1 << 20, '\0');
    for (std::uint64_t fed = 0; fed < zero_bytes_after; fed += zeros.size())
        feed(std::string_view(zeros).substr(0, std::min<std::uint64_t>(zeros.size(), zero_bytes_after - fed)),
             Z_NO_FLUSH);
    feed({}, Z_FINISH);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish");
    return out;
}
