// SPDX-License-Identifier: MIT
#include "scoped_environment.h"

#include "engine/net/proxy_choice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Each row puts one no-proxy list against one host and states whether names_host must find the
// host in it. The lists are passed in directly, so no environment variable is set for these rows.
TEST(proxy_choice, no_proxy_list_names_hosts_as_curl_does)
{
    struct row {
        const char* list;
        const char* host;
        bool named;
    };
    const row rows[] = {
        {"*", "example.com", true},
        {"*", "[::1]", true},
        {"example.com", "example.com", true},
        {"example.com", "EXAMPLE.com", true},
        {"example.com", "www.example.com", true},
        {".example.com", "www.example.com", true},
        {".example.com", "example.com", true},
        {"example.com", "example.com.", true},
        {"example.com", "badexample.com", false},
        {"example.com", "example.org", false},
        {"www.example.com", "example.com", false},
        {"foo, example.com", "example.com", true},
        {"foo example.com", "example.com", true},
        {"foo,,", "example.com", false},
        {"", "example.com", false},
        {"*.example.com", "www.example.com", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"127.0.0.0/8", "127.9.8.7", true},
        {"10.0.0.0/8", "127.0.0.1", false},
        {"192.168.1.0/25", "192.168.1.127", true},
        {"192.168.1.0/25", "192.168.1.128", false},
        {"127.0.0.1/33", "127.0.0.1", false},
        {"::1", "[::1]", true},
        {"[::1]", "[::1]", true},
        {"fe80::/10", "[fe80::1]", true},
        {"fe80::/10", "[::1]", false},
        {"localhost", "127.0.0.1", false},
    };
    for (const auto& [list, host, named] : rows) {
        // Puts the list and host into a failure message, since every row fails at the same line.
        SCOPED_TRACE(std::string(list) + " / " + host);
        EXPECT_EQ(names_host(list, host), named);
    }
}

TEST(proxy_choice, proxy_comes_from_the_options_or_the_environment_by_scheme)
{
    using variables = std::vector<std::pair<std::string, std::optional<std::string>>>;
    struct row {
        const char* name;
        variables environment;
        // An empty optional means the option was not given, so the environment decides. An
        // optional holding "" is a given option that turns the proxy off, even with http_proxy set
        // to p:1.
        std::optional<std::string> proxy;
        std::optional<std::string> no_proxy;
        const char* address;
        // The proxy expected for the address; "" stands for a direct connection.
        const char* want;
    };
    // Where two sources disagree, one replaces the other and they are not merged: with no_proxy
    // "other" and NO_PROXY "example.com", example.com still goes through p:1. An http_proxy that
    // is set but empty also ends the search, so ALL_PROXY's p:3 is not used.
    const std::vector<row> rows = {
        {"nothing set", {}, {}, {}, "http://example.com/", ""},
        {"http_proxy for http", {{"http_proxy", "p:1"}}, {}, {}, "http://example.com/", "p:1"},
        {"http_proxy not for https", {{"http_proxy", "p:1"}}, {}, {}, "https://example.com/", ""},
        {"HTTP_PROXY is not read", {{"HTTP_PROXY", "p:1"}}, {}, {}, "http://example.com/", ""},
        {"https_proxy for https", {{"https_proxy", "p:2"}}, {}, {}, "https://example.com/", "p:2"},
        {"HTTPS_PROXY for https", {{"HTTPS_PROXY", "p:2"}}, {}, {}, "https://example.com/", "p:2"},
        {"ALL_PROXY behind the scheme's", {{"ALL_PROXY", "p:3"}}, {}, {}, "http://example.com/", "p:3"},
        {"the scheme's before ALL_PROXY", {{"ALL_PROXY", "p:3"}, {"https_proxy", "p:2"}}, {}, {},
         "https://example.com/", "p:2"},
        {"set empty means none", {{"http_proxy", ""}, {"ALL_PROXY", "p:3"}}, {}, {}, "http://example.com/", ""},
        {"NO_PROXY", {{"http_proxy", "p:1"}, {"NO_PROXY", "example.com"}}, {}, {}, "http://www.example.com/", ""},
        {"no_proxy before NO_PROXY", {{"http_proxy", "p:1"}, {"no_proxy", "other"}, {"NO_PROXY", "example.com"}},
         {}, {}, "http://example.com/", "p:1"},
        {"--proxy over the environment", {{"http_proxy", "p:1"}}, "q:9", {}, "http://example.com/", "q:9"},
        {"--proxy for https too", {}, "q:9", {}, "https://example.com/", "q:9"},
        {"--proxy \"\" for none", {{"http_proxy", "p:1"}}, "", {}, "http://example.com/", ""},
        {"NO_PROXY holds for --proxy", {{"NO_PROXY", "example.com"}}, "q:9", {}, "http://example.com/", ""},
        {"--noproxy over NO_PROXY", {{"http_proxy", "p:1"}, {"NO_PROXY", "example.com"}}, {}, "other",
         "http://example.com/", "p:1"},
        {"--noproxy names the host", {{"http_proxy", "p:1"}}, {}, "127.0.0.0/8", "http://127.0.0.1:8080/x", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Must come before the row's own variables, or it would clear them too. Both objects last
        // until the end of the iteration and are destroyed in reverse order, so the row's changes
        // are undone first.
        const scoped_environment clean = without_proxy_variables();
        const scoped_environment set(r.environment);
        EXPECT_EQ(proxy_for(r.address, r.proxy, r.no_proxy), r.want);
    }
}

} // namespace
