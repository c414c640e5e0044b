// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// What a file named as trusted certificate authorities holds, as libcurl
// would read it: only certificates in PEM ("-----BEGIN CERTIFICATE-----")
// are trusted from it.
enum class certificate_file_state {
    holds_certificates,  // at least one PEM certificate that parses
    unreadable,          // missing, a folder, or not to be opened
    no_certificate,      // DER, a key, text, nothing
};

certificate_file_state read_certificate_file_state(const std::string& path);
