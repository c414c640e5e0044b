#include "engine/content_decoding.h"
#include "engine/errors.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

// window_bits as for deflateInit2: 15 + 16 gzip, 15 zlib, -15 raw deflate.
std::string compress(const std::string& data, int window_bits)
{
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Feeds `encoded` in pieces of `piece_size` bytes and finishes; returns what
// came out, or throws what the decoder threw.
std::string decode(const std::string& coding, const std::string& encoded, size_t piece_size)
{
    content_decoder decoder(coding);
    std::string decoded;
    for (size_t at = 0; at < encoded.size(); at += piece_size)
        decoder.feed(std::string_view(encoded).substr(at, piece_size),
                     [&decoded](std::string_view piece) { decoded.append(piece); });
    decoder.finish();
    return decoded;
}

std::string sample_text(size_t size)
{
    std::string text;
    for (size_t i = 0; text.size() < size; ++i)
        text += "line " + std::to_string(i % 97) + " of a track that compresses well\n";
    text.resize(size);
    return text;
}

TEST(content_decoding, undoes_each_coding_whole_in_any_piece_sizes)
{
    // Large enough that one small piece of input yields more than one buffer of output.
    const std::string text = sample_text(1 << 20);
    struct coding_case {
        const char* coding;
        std::string encoded;
    };
    const std::vector<coding_case> cases = {
        {"", text},
        {"identity", text},
        {"gzip", compress(text, 15 + 16)},
        {" X-GZIP\r\n", compress(text, 15 + 16)},
        {"deflate", compress(text, 15)},
        {"deflate", compress(text, -15)},
        {"identity, gzip", compress(text, 15 + 16)},
    };
    for (const auto& row : cases) {
        for (const size_t piece_size : {size_t{1}, size_t{7}, size_t{1} << 20}) {
            if (piece_size == 1 && row.encoded.size() > 100000)
                continue;
            SCOPED_TRACE(std::string("coding '") + row.coding + "', pieces of " + std::to_string(piece_size));
            EXPECT_EQ(decode(row.coding, row.encoded, piece_size), text);
        }
    }
}

TEST(content_decoding, reads_every_member_of_a_gzip_stream)
{
    const std::string encoded = compress("first member, ", 15 + 16) + compress("second member", 15 + 16);
    EXPECT_EQ(decode("gzip", encoded, 5), "first member, second member");
}

TEST(content_decoding, a_stream_cut_anywhere_fails)
{
    const std::string text = sample_text(3000);
    for (const int window_bits : {15 + 16, 15, -15}) {
        const std::string encoded = compress(text, window_bits);
        const char* coding = window_bits > 15 ? "gzip" : "deflate";
        for (size_t cut = 0; cut < encoded.size(); ++cut) {
            SCOPED_TRACE(std::string(coding) + " " + std::to_string(window_bits) + " cut at " + std::to_string(cut));
            try {
                decode(coding, encoded.substr(0, cut), 16);
                ADD_FAILURE() << "a cut stream decoded";
            } catch (const fetch_error& failure) {
                EXPECT_EQ(failure.reason(), "数据损坏");
            }
        }
    }
}

TEST(content_decoding, refuses_what_is_not_the_named_coding)
{
    const std::string gzip_text = compress("text", 15 + 16);
    std::string bad_checksum = gzip_text;
    bad_checksum[bad_checksum.size() - 8] ^= 1;
    struct refusal {
        const char* name;
        const char* coding;
        std::string encoded;
    };
    const std::vector<refusal> cases = {
        {"unknown coding", "br", "anything"},
        {"two codings", "gzip, deflate", compress(gzip_text, 15)},
        {"plain text called gzip", "gzip", "plain text"},
        {"wrong checksum", "gzip", bad_checksum},
        {"junk after a gzip member", "gzip", gzip_text + "junk"},
        {"neither zlib nor raw deflate", "deflate", "\xff\xff\xff\xff"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        try {
            decode(row.coding, row.encoded, 4);
            ADD_FAILURE() << "decoded";
        } catch (const fetch_error& failure) {
            EXPECT_EQ(failure.reason(), "数据损坏");
        }
    }
}

} // namespace
