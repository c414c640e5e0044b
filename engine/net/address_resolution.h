// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

// The address that `written` stands for when it is found in a document
// fetched from `base`, as a browser resolves it: first the control characters
// and blanks around it are dropped and tabs and line breaks inside removed
// (the URL standard's parsing), then "/js/a.js", "js/a.js", "../a.js",
// "//host/a.js" and "?q" take what they lack from `base` (RFC 3986, section
// 5). An address that names its scheme is returned as written less those
// characters, and so is an empty one or one that cannot be resolved: either
// fails at the request as it always did.
std::string resolve_address(const std::string& base, std::string_view written);

// `address` without user name, password and fragment, everything else as
// written: what may be sent on as a Referer (RFC 9110, section 10.1.3).
std::string strip_address_secrets(std::string_view address);

// `address` with its password left out, the user name kept
// ("https://user@host/…"): how it may be shown.
std::string without_password(std::string_view address);

// What makes two addresses one page: scheme and host in lower case, the port
// only when it is not the scheme's own, the path, and the query when it holds
// anything; no user information and no fragment (neither is part of what is
// asked for). An address that cannot be parsed stands for itself, without
// the blanks around it.
std::string same_page_key(std::string_view address);
