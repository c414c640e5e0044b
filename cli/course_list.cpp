#include "course_list.h"

#include <string_view>

namespace {

std::string_view trim_blanks(std::string_view text)
{
    // \r as well: lists written on Windows end their lines with CR LF.
    constexpr std::string_view k_blanks = " \t\r\f\v";
    const auto first = text.find_first_not_of(k_blanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(k_blanks);
    return text.substr(first, last - first + 1);
}

} // namespace

std::vector<std::string> read_course_list(std::istream& in)
{
    std::vector<std::string> addresses;
    std::string line;
    while (std::getline(in, line)) {
        const std::string_view address = trim_blanks(line);
        if (!address.empty() && address.front() != '#')
            addresses.emplace_back(address);
    }
    return addresses;
}
