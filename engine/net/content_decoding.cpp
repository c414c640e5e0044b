// SPDX-License-Identifier: MIT
#include "engine/net/content_decoding.h"

#include "engine/errors.h"
#include "engine/net/answer_heads.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <string>

namespace {

// "deflate" should be zlib data (RFC 1950), but some servers send raw deflate
// data; the first two bytes tell which, so a deflate body waits for them.
bool is_zlib_header(std::string_view first_two)
{
    const auto method = static_cast<unsigned char>(first_two[0]);
    const auto flags = static_cast<unsigned char>(first_two[1]);
    // For the bytes 0x78 0x9c the method is 8, the window field 7, and 0x789c is 30876, which is
    // 31 times 996, so they pass as a zlib header.
    return (method & 0x0f) == Z_DEFLATED && (method >> 4) <= 7 && (method * 256 + flags) % 31 == 0;
}

} // namespace

struct content_decoder::zlib_state {
    explicit zlib_state(content_coding kind) : kind(kind)
    {
        // 15 is the largest window, and the added 16 makes zlib expect a gzip wrapper. A deflate
        // body is started by feed instead, once its first two bytes are known.
        if (kind == content_coding::gzip)
            start(15 + 16);
    }
    ~zlib_state()
    {
        if (started)
            inflateEnd(&stream);
    }

    void start(int window_bits)
    {
        if (inflateInit2(&stream, window_bits) != Z_OK)
            throw fetch_error(failure_kind::corrupt_data, "cannot start decoding");
        started = true;
    }

    content_coding kind;
    z_stream stream{};
    bool started = false;
    bool ended = false;
    std::string first_bytes;
};

content_decoder::content_decoder(std::string_view header, unknown_coding unknown)
{
    const content_coding kind = read_content_coding(header, unknown);
    // For identity zlib_ stays null, which feed and finish take to mean that the body passes
    // through unchanged.
    if (kind != content_coding::identity)
        zlib_ = std::make_unique<zlib_state>(kind);
}

// Defined here because zlib_ can only be destroyed where zlib_state is a complete type.
content_decoder::~content_decoder() = default;

void content_decoder::feed(std::string_view piece, const std::function<void(std::string_view)>& out)
{
    if (!zlib_) {
        out(piece);
        return;
    }
    auto& z = *zlib_;
    // Declared outside the block below because `piece` may go on viewing it through the whole
    // loop.
    std::string head_and_piece;
    if (!z.started) {
        // Takes only what is still wanting, so the two bytes may arrive in separate pieces; until
        // then nothing is put out.
        const size_t take = std::min(piece.size(), 2 - z.first_bytes.size());
        z.first_bytes.append(piece.substr(0, take));
        if (z.first_bytes.size() < 2)
            return;
        // A negative window size tells zlib to expect raw deflate data without header or checksum.
        z.start(is_zlib_header(z.first_bytes) ? 15 : -15);
        // The bytes held back belong to the stream as well, so they go in ahead of the rest.
        head_and_piece = z.first_bytes + std::string(piece.substr(take));
        piece = head_and_piece;
    }
    std::array<char, 1 << 16> buffer;
    bool output_full = false;
    // Until the input is used up and zlib holds no output back.
    while (!piece.empty() || output_full) {
        if (z.ended) {
            // Bytes after a deflate stream are ignored; after a gzip member
            // they must form the next member (RFC 1952 allows several).
            if (z.kind == content_coding::deflate || piece.empty())
                return;
            // Starts the next member with the same window settings.
            inflateReset(&z.stream);
            z.ended = false;
        }
        z.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        z.stream.avail_in = static_cast<uInt>(piece.size());
        z.stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        z.stream.avail_out = buffer.size();
        const int status = inflate(&z.stream, Z_NO_FLUSH);
        const size_t produced = buffer.size() - z.stream.avail_out;
        const size_t consumed = piece.size() - z.stream.avail_in;
        // No progress is not a failure: after output that exactly filled the buffer, the extra
        // round may find nothing held back and no input left. Decoding resumes with the next
        // piece.
        if (status == Z_BUF_ERROR && produced == 0 && consumed == 0)
            break;
        if (status != Z_OK && status != Z_STREAM_END)
            throw fetch_error(failure_kind::corrupt_data,
                              std::string("content does not decode: ") + (z.stream.msg ? z.stream.msg : "bad data"));
        z.ended = status == Z_STREAM_END;
        output_full = z.stream.avail_out == 0;
        piece.remove_prefix(consumed);
        if (produced > 0)
            out(std::string_view(buffer.data(), produced));
    }
}

void content_decoder::finish() const
{
    // An empty body under a coding, or a deflate body of a single byte, never reached a stream end
    // either and throws here too.
    if (zlib_ && !zlib_->ended)
        throw fetch_error(failure_kind::corrupt_data, "compressed content ends early");
}
