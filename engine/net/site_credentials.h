// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

// A user name and password an address holds (https://user:pw@host/…), kept
// for the site they were given with, as a browser keeps them.
struct site_credentials {
    // As site_of gives it.
    std::string site;
    std::string user;
    std::string password;
};

// The user name and password `address` holds, percent-decoded, with the site
// of the address; nothing when it holds no user name.
std::optional<site_credentials> read_site_credentials(std::string_view address);

// "scheme://host:port" of `address` as it goes out (request_address.h),
// scheme and host in lower case, the scheme's own port when none is written;
// empty when it is no address.
std::string site_of(std::string_view address);

// The host of `address` in lower case, as site_of has it; empty when it is no address.
std::string host_of(std::string_view address);
