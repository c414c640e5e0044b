// SPDX-License-Identifier: MIT
#include "engine/course/download_address.h"
#include "engine/net/request_address.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;

struct address_case {
    std::string address;
    std::string want;
};

// The documented examples of the rewriting, one per rule.
const std::vector<address_case> k_documented_addresses = {
    {"a/b/lesson01.m4a", "a/b/LESSON01.mp3"},
    {"课程/第1课.m4a", "%e8%af%be%e7%a8%8b/%E7%AC%AC1%E8%AF%BE.mp3"},
    {"a/b/c", "a/b/C.mp3"},
    {"a/b/", "a/b/.mp3"},
    {"x.y.z", "X.mp3"},
    {"a/b/%e4x.mp3", "a/b/%E4X.mp3"},
    {"a/b c/d e.M4A?v=1.2", "a/b c/D E.mp3"},
    {"a/b?v=1", "a/B?V=1.mp3"},
    {"", ".mp3"},
};

TEST(make_download_address, rewrites_the_documented_examples)
{
    for (const auto& [address, want] : k_documented_addresses) {
        SCOPED_TRACE(address);
        EXPECT_EQ(make_download_address(address), want);
    }
}

TEST(make_download_address, escapes_scheme_and_host_but_upper_cases_only_the_stem)
{
    const std::vector<address_case> cases = {
        {"https://www.example.com/audio/lesson01.m4a?v=2", "https://www.example.com/audio/LESSON01.mp3"},
        {"http://Media.Example.com:8080/a/b", "http://Media.Example.com:8080/a/B.mp3"},
        {"https://例子.cn/路径/第一课.m4a",
         "https://%e4%be%8b%e5%ad%90.cn/%e8%b7%af%e5%be%84/%E7%AC%AC%E4%B8%80%E8%AF%BE.mp3"},
        // A dot in the host or a folder is not the stem's dot.
        {"https://a.b.com/v1.2/x", "https://a.b.com/v1.2/X.mp3"},
    };
    for (const auto& [address, want] : cases) {
        SCOPED_TRACE(address);
        EXPECT_EQ(make_download_address(address), want);
    }
}

TEST(make_download_address, writes_backslashes_and_control_bytes_as_escapes)
{
    const std::vector<address_case> cases = {
        // A backslash is doubled; one followed by x turns into a backslash and "%".
        {"a\\b/c", "a\\\\b/C.mp3"},
        {"a\\xb/c", "a\\%b/C.mp3"},
        {"d/a\\x41.m4a", "d/A\\%41.mp3"},
        // Tab, CR and LF become \t, \r and \n; in the stem the letter is upper-cased.
        {"a\tb/c\td", "a\\tb/C\\TD.mp3"},
        {"x\r\n/y\r\nz", "x\\r\\n/Y\\R\\NZ.mp3"},
        // Other control bytes and DEL become %XX, lower-case in the prefix only.
        {"\x01\x1f\x7f/\x01\x1f\x7f", "%01%1f%7f/%01%1F%7F.mp3"},
        {"a\0b/c\0d"s, "a%00b/C%00D.mp3"},
    };
    for (const auto& [address, want] : cases) {
        SCOPED_TRACE(testing::PrintToString(address));
        EXPECT_EQ(make_download_address(address), want);
    }
}

TEST(encode_request_address, encodes_what_may_not_stand_in_an_address)
{
    const std::vector<address_case> cases = {
        {"http://h/a b/c d.mp3", "http://h/a%20b/c%20d.mp3"},
        {"http://h/课程.mp3", "http://h/%E8%AF%BE%E7%A8%8B.mp3"},
        {"http://h/a\tb\rc\nd\x01\x7f", "http://h/a%09b%0Dc%0Ad%01%7F"},
        {"http://h/a\0b"s, "http://h/a%00b"},
        {"http://h/\"q\"\\x", "http://h/%22q%22%5Cx"},
        {"http://h/<a>{b}|c^d`e", "http://h/%3Ca%3E%7Bb%7D%7Cc%5Ed%60e"},
        // A "%" that does not start a %XX escape is itself encoded.
        {"http://h/100%", "http://h/100%25"},
        {"http://h/%zz%4", "http://h/%25zz%254"},
        {"http://h/%4g", "http://h/%254g"},
        // Existing escapes stay as written, whatever the case of their digits.
        {"http://h/%e4%BD%a0 x", "http://h/%e4%BD%a0%20x"},
        // An address made by make_download_address with a backslash before x.
        {"a\\%b/C.mp3", "a%5C%25b/C.mp3"},
    };
    for (const auto& [address, want] : cases) {
        SCOPED_TRACE(testing::PrintToString(address));
        EXPECT_EQ(encode_request_address(address), want);
    }
}

TEST(encode_request_address, writes_a_unicode_host_in_its_ascii_form)
{
    const std::vector<address_case> cases = {
        {"http://例子.测试/课程/1", "http://xn--fsqu00a.xn--0zwm56d/%E8%AF%BE%E7%A8%8B/1"},
        // As a download address escapes it, digits of either case.
        {"http://%e4%be%8b%E5%AD%90.%e6%b5%8b%e8%af%95/A.mp3", "http://xn--fsqu00a.xn--0zwm56d/A.mp3"},
        {"https://user:pw@Bücher.example:8443/a?q=ü#ü",
         "https://user:pw@xn--bcher-kva.example:8443/a?q=%C3%BC#%C3%BC"},
        // Mapped as UTS 46 maps it: full-width letters, upper case.
        {"http://ＢÜCHER.example/", "http://xn--bcher-kva.example/"},
        {"http://faß.de", "http://xn--fa-hia.de"},
        // ASCII hosts, escaped ASCII included, and IP literals stay as written.
        {"http://xn--fsqu00a.xn--0zwm56d/a", "http://xn--fsqu00a.xn--0zwm56d/a"},
        {"http://%41b.example/", "http://%41b.example/"},
        {"http://[::1]:8080/课", "http://[::1]:8080/%E8%AF%BE"},
        // A path alone has no host to convert.
        {"/例子.测试/a", "/%E4%BE%8B%E5%AD%90.%E6%B5%8B%E8%AF%95/a"},
        // Not a host name in any form: encoded, so the request fails.
        {"http://\xff\xfe.example/", "http://%FF%FE.example/"},
        // A "%" that starts no escape is no part of a host, before encoding
        // (a lone "%") or after it ("%25"): both stay encoded, and so encoding
        // the result again changes nothing.
        {"http://%\\ph.t\u25cf/", "http://%25%5Cph.t%E2%97%8F/"},
        {"http://%25%5Cph.t%E2%97%8F/", "http://%25%5Cph.t%E2%97%8F/"},
    };
    for (const auto& [address, want] : cases) {
        SCOPED_TRACE(testing::PrintToString(address));
        EXPECT_EQ(encode_request_address(address), want);
    }
}

TEST(encode_request_address, leaves_a_valid_address_unchanged)
{
    const std::vector<std::string> valid = {
        "https://user:pw@www.example.com:8443/a/b;p=1/c.mp3?x=1&y=%20z+w#frag",
        "http://[::1]:80/~a/-b_c.d/!$'()*,=@",
        "https://www.example.com/%E8%AF%BE/LESSON01.mp3",
        "",
    };
    for (const auto& address : valid) {
        SCOPED_TRACE(address);
        EXPECT_EQ(encode_request_address(address), address);
        EXPECT_EQ(encode_request_address(encode_request_address(address)), address);
    }
}

TEST(encode_request_address, every_byte_comes_out_as_itself_or_its_escape)
{
    constexpr char hex[] = "0123456789ABCDEF";
    for (int value = 0; value < 256; ++value) {
        const auto byte = static_cast<unsigned char>(value);
        SCOPED_TRACE(value);
        const std::string input = "/a" + std::string(1, static_cast<char>(byte)) + "b";
        const std::string encoded = encode_request_address(input);
        const std::string escape = {'%', hex[byte >> 4], hex[byte & 0xf]};
        EXPECT_TRUE(encoded == input || encoded == "/a" + escape + "b") << encoded;
        for (char c : encoded) {
            const auto u = static_cast<unsigned char>(c);
            EXPECT_TRUE(u > 0x20 && u < 0x7f) << "byte " << int(u) << " left in " << encoded;
        }
        // Encoding is idempotent: a second pass finds nothing left to encode.
        EXPECT_EQ(encode_request_address(encoded), encoded);
    }
}

} // namespace
