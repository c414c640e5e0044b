#pragma once

#include <zlib.h>

#include <stdexcept>
#include <string>
#include <string_view>

// Bodies compressed the way a server sends them, for answers that set their own
// Content-Encoding line.
enum class content_coding { gzip, deflate };

inline const char* content_coding_name(content_coding coding)
{
    return coding == content_coding::gzip ? "gzip" : "deflate";
}

// HTTP's "deflate" is the zlib format; "gzip" adds the gzip wrapper.
inline std::string encode_body(std::string_view body, content_coding coding)
{
    z_stream stream{};
    const int window_bits = coding == content_coding::gzip ? 15 + 16 : 15;
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out(deflateBound(&stream, static_cast<uLong>(body.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = static_cast<uInt>(body.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish");
    return out;
}
