// SPDX-License-Identifier: MIT
#include "content_coding.h"

#include "engine/errors.h"
#include "engine/net/content_decoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds `encoded` in pieces of `piece_size` bytes and finishes; returns what
// came out, or throws what the decoder threw.
std::string decode(const std::string& coding, const std::string& encoded, size_t piece_size,
                   unknown_coding unknown = unknown_coding::refuse)
{
    // An exception from the constructor, from feed() or from finish() passes straight through to
    // the caller, so a test need not know which step refuses the input.
    content_decoder decoder(coding, unknown);
    std::string decoded;
    // The last substr() is cut to what remains: 12 bytes in pieces of 5 are fed as 5, 5 and 2.
    // Empty input feeds nothing, and finish() alone judges it. A piece_size of 0 would loop
    // forever on input that is not empty.
    for (size_t at = 0; at < encoded.size(); at += piece_size)
        decoder.feed(std::string_view(encoded).substr(at, piece_size),
                     [&decoded](std::string_view piece) { decoded.append(piece); });
    // While feeding, a stream that stops early looks just like one whose next bytes are still to
    // come, so only this call can tell that the end is missing. The cut-stream test depends on it.
    decoder.finish();
    return decoded;
}

std::string sample_text(size_t size)
{
    std::string text;
    // The number starts over after 96, so the text repeats every 97 lines and compresses to a
    // small part of its size.
    for (size_t i = 0; text.size() < size; ++i)
        text += "line " + std::to_string(i % 97) + " of a track that compresses well\n";
    // The loop adds whole lines and usually runs past the size asked for; this trims the text to
    // exactly that size.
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
    // The spaced, upper-case X-GZIP row shows that case, surrounding whitespace and the x- prefix
    // do not matter. The name deflate appears twice because both the zlib-wrapped and the raw form
    // have to decode under it.
    const std::vector<coding_case> cases = {
        {"", text},
        {"identity", text},
        {"gzip", encode_body(text, content_coding::gzip)},
        {" X-GZIP\r\n", encode_body(text, content_coding::gzip)},
        {"deflate", encode_body(text, content_coding::deflate)},
        {"deflate", encode_body(text, content_coding::raw_deflate)},
        {"identity, gzip", encode_body(text, content_coding::gzip)},
        {"none", text},
    };
    for (const auto& row : cases) {
        for (const size_t piece_size : {size_t{1}, size_t{7}, size_t{1} << 20}) {
            // The rows sent uncoded are 1048576 bytes long and would take as many calls of feed(),
            // so they skip the one-byte pieces. A row encoded to 100000 bytes or fewer still runs
            // with them.
            if (piece_size == 1 && row.encoded.size() > 100000)
                continue;
            SCOPED_TRACE(std::string("coding '") + row.coding + "', pieces of " + std::to_string(piece_size));
            EXPECT_EQ(decode(row.coding, row.encoded, piece_size), text);
        }
    }
}

TEST(content_decoding, reads_every_member_of_a_gzip_stream)
{
    // Two complete gzip streams back to back are one valid gzip body. A decoder that stopped at
    // the end of the first would lose "second member".
    const std::string encoded = encode_body("first member, ", content_coding::gzip)
                                + encode_body("second member", content_coding::gzip);
    EXPECT_EQ(decode("gzip", encoded, 5), "first member, second member");
}

TEST(content_decoding, a_stream_cut_anywhere_fails)
{
    const std::string text = sample_text(3000);
    for (const content_coding coding : {content_coding::gzip, content_coding::deflate, content_coding::raw_deflate}) {
        const std::string encoded = encode_body(text, coding);
        // The cuts run from 0, an empty body, to one byte short of the whole. The full length is
        // left out because that stream is valid.
        for (size_t cut = 0; cut < encoded.size(); ++cut) {
            SCOPED_TRACE(std::string(content_coding_name(coding)) + (coding == content_coding::raw_deflate ? " (raw)" : "")
                         + " cut at " + std::to_string(cut));
            try {
                decode(content_coding_name(coding), encoded.substr(0, cut), 16);
                // Reached only when decode() returned normally. An exception of another type is
                // not caught here and fails the test too.
                ADD_FAILURE() << "a cut stream decoded";
            } catch (const fetch_error& failure) {
                EXPECT_EQ(failure.reason(), "数据损坏");
            }
        }
    }
}

TEST(content_decoding, refuses_what_is_not_the_named_coding)
{
    const std::string gzip_text = encode_body("text", content_coding::gzip);
    std::string bad_checksum = gzip_text;
    // A gzip member ends with a 4-byte CRC-32 and a 4-byte length, so the eighth byte from the end
    // is the first of the checksum. Flipping one bit there leaves the compressed data and the
    // length right, and only comparing the checksum can find it.
    bad_checksum[bad_checksum.size() - 8] ^= 1;
    struct refusal {
        const char* name;
        const char* coding;
        std::string encoded;
    };
    // The body of the two-codings row really is gzip inside deflate, just as its header says, so
    // it is the pair of codings that is refused and not damaged data.
    const std::vector<refusal> cases = {
        {"unknown coding", "br", "anything"},
        {"two codings", "gzip, deflate", encode_body(gzip_text, content_coding::deflate)},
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

TEST(content_decoding, a_coding_it_cannot_undo_is_kept_as_sent_only_when_asked)
{
    const std::string gzip_text = encode_body("text", content_coding::gzip);
    struct keeping_case {
        const char* coding;
        std::string encoded;
        std::string want;  // empty: refused
    };
    // In "gzip, br" the last coding applied is the unknown one, so the body comes back untouched,
    // still gzipped. "gzip, deflate" names two known codings and is refused in this mode as well.
    const std::vector<keeping_case> cases = {
        {"br", "\x1b\x03 as sent", "\x1b\x03 as sent"},
        {"x-custom", "as sent", "as sent"},
        {"gzip, br", gzip_text, gzip_text},
        // Codings it knows are still undone, and data that is not of them still refused.
        {"gzip", gzip_text, "text"},
        {"gzip", "plain text", ""},
        {"gzip, deflate", encode_body(gzip_text, content_coding::deflate), ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.coding);
        try {
            // Both outcomes are held against the same field: a returned body must equal it, and a
            // refusal passes only where it is empty.
            EXPECT_EQ(decode(row.coding, row.encoded, 3, unknown_coding::keep_as_sent), row.want);
        } catch (const fetch_error& failure) {
            EXPECT_EQ(row.want, "") << "refused: " << failure.what();
        }
    }
}

} // namespace
