// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

// Percent-encodes every byte that may not stand in a request address (blanks,
// control characters, bytes from 0x80 up, quotes, angle brackets, backslashes
// and the like), and a "%" that does not start a %XX escape. Existing escapes
// and the characters that structure an address stay, so an address that was
// already valid comes out unchanged. A host name written in Unicode (as UTF-8,
// or percent-encoded UTF-8) is written in its IDNA ASCII form instead, as a
// browser sends it. The result never holds CR, LF or NUL, so it is also safe
// as a header value.
std::string encode_request_address(std::string_view address);
