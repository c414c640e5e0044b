// SPDX-License-Identifier: MIT
#include "engine/net/cookie_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace {

// Decides from the shape of its lines whether a file holds a cookie, stopping at the first line
// that passes.
constexpr std::string_view k_http_only_mark = "#HttpOnly_";
// Domain, subdomains, path, secure, expiry, name and value; libcurl takes a
// line without the value too.
constexpr std::ptrdiff_t k_least_tabs = 5;

bool is_cookie_line(std::string_view line)
{
    // The mark itself begins with '#', so it must go before the comment test, or these cookies
    // would count as comments.
    if (line.starts_with(k_http_only_mark))
        line.remove_prefix(k_http_only_mark.size());
    if (line.empty() || line.front() == '#')
        return false;
    // Six fields without a value have five tabs, so they pass.
    return std::count(line.begin(), line.end(), '\t') >= k_least_tabs;
}

} // namespace

cookie_file_state read_cookie_file_state(const std::string& path)
{
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        return cookie_file_state::unreadable;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return cookie_file_state::unreadable;
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (is_cookie_line(line))
            return cookie_file_state::holds_cookies;
    }
    // The loop ends on a read error as well as at the end; an empty file gives no_cookie.
    return file.bad() ? cookie_file_state::unreadable : cookie_file_state::no_cookie;
}
