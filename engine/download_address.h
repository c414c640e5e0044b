#pragma once

#include <string>
#include <string_view>

// The download address of a track address: its bytes written out with
// backslash escapes, "\x" turned into "%", then the last path segment cut at
// its first dot, upper-cased and given ".mp3". Pure; cannot fail.
//   "课程/第1课.m4a" -> "%e8%af%be%e7%a8%8b/%E7%AC%AC1%E8%AF%BE.mp3"
std::string make_url_save(std::string_view url);

// Percent-encodes every byte that may not stand in a request address (blanks,
// control characters, bytes from 0x80 up, quotes, angle brackets, backslashes
// and the like), and a "%" that does not start a %XX escape. Existing escapes
// and the characters that structure an address stay, so an address that was
// already valid comes out unchanged. The result never holds CR, LF or NUL, so
// it is also safe as a header value.
std::string encode_request_address(std::string_view address);
