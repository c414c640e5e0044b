// SPDX-License-Identifier: MIT
#include "course_list.h"

#include <string_view>
#include <unordered_set>

std::string_view trim_blanks(std::string_view text)
{
    // \r as well: lists written on Windows end their lines with CR LF; \n
    // for an argument pasted with its line end.
    constexpr std::string_view k_blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(k_blanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(k_blanks);
    return text.substr(first, last - first + 1);
}

std::vector<std::string> read_course_list(std::istream& in)
{
    std::vector<std::string> addresses;
    std::string line;
    for (bool first_line = true; std::getline(in, line); first_line = false) {
        // Editors on Windows start a UTF-8 file with a byte-order mark.
        constexpr std::string_view k_byte_order_mark = "\xEF\xBB\xBF";
        std::string_view text = line;
        if (first_line && text.starts_with(k_byte_order_mark))
            text.remove_prefix(k_byte_order_mark.size());
        const std::string_view address = trim_blanks(text);
        if (!address.empty() && address.front() != '#')
            addresses.emplace_back(address);
    }
    return addresses;
}

std::vector<std::string> without_repeats(const std::vector<std::string>& addresses)
{
    std::vector<std::string> first_mentions;
    std::unordered_set<std::string_view> seen;
    for (const std::string& address : addresses)
        if (seen.insert(address).second)
            first_mentions.push_back(address);
    return first_mentions;
}
