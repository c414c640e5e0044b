#pragma once

#include <string>
#include <string_view>

// The address `reference` stands for when it is found in a document fetched
// from `base`, as a browser resolves it (RFC 3986, section 5): "/js/a.js",
// "js/a.js", "../a.js", "//host/a.js" and "?q" take what they lack from
// `base`. An address that names its scheme is returned exactly as written,
// and so is an empty one or one that cannot be resolved: either fails at the
// request as it always did.
std::string resolve_address(const std::string& base, std::string_view reference);

// `address` without user name, password and fragment, everything else as
// written: what may be sent on as a Referer (RFC 9110, section 10.1.3).
std::string strip_address_secrets(std::string_view address);
