// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

// The proxy that libcurl sends a request for `address` through, chosen by its
// rules: `proxy` when given, otherwise the environment's for the address's
// scheme (http_proxy for http, https_proxy or HTTPS_PROXY for https, then
// all_proxy or ALL_PROXY); none for a host that `no_proxy` (when given,
// otherwise no_proxy or NO_PROXY) names. "" when the request goes direct.
// Only for saying what failed: libcurl routes the request itself.
std::string proxy_for(const std::string& address, const std::optional<std::string>& proxy,
                      const std::optional<std::string>& no_proxy);

// Whether the no-proxy list `list` names `host` (as a URL gives it, an IPv6
// address in brackets): "*" names every host; an entry names a host name and
// the names under it (a dot before it is optional), an IP address or an
// address range in CIDR form. Entries are separated by commas or blanks.
bool names_host(const std::string& list, const std::string& host);
