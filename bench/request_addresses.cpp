// SPDX-License-Identifier: MIT
// Reads track addresses, one a line, and prints for each the address the
// engine puts on the wire when it downloads that track. run.sh places the
// served files and builds the other tools' lists from these, so every tool
// fetches exactly what the engine fetches.

#include "engine/course/download_address.h"
#include "engine/net/request_address.h"

#include <iostream>
#include <string>

int main()
{
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line))
        std::cout << encode_request_address(make_download_address(line)) << '\n';
    return std::cout.good() ? 0 : 1;
}
