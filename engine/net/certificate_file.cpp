// SPDX-License-Identifier: MIT
#include "engine/net/certificate_file.h"

#include "engine/c_handle.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <system_error>

namespace {

using bio_ptr = c_handle<BIO, BIO_free>;
using x509_ptr = c_handle<X509, X509_free>;

// PEM_read_bio_X509 skips blocks of other kinds (keys) on its way; it ends
// without one at the end of the file, or at a certificate block that does
// not parse, after which the next is tried.
bool holds_pem_certificate(BIO* file)
{
    for (;;) {
        const x509_ptr certificate(PEM_read_bio_X509(file, nullptr, nullptr, nullptr));
        if (certificate)
            return true;
        const unsigned long error = ERR_peek_last_error();
        if (error == 0 || ERR_GET_REASON(error) == PEM_R_NO_START_LINE)
            return false;
        ERR_clear_error();
    }
}

} // namespace

certificate_file_state read_certificate_file_state(const std::string& path)
{
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        return certificate_file_state::unreadable;
    const bio_ptr file(BIO_new_file(path.c_str(), "r"));
    if (!file) {
        ERR_clear_error();
        return certificate_file_state::unreadable;
    }
    const bool holds_certificates = holds_pem_certificate(file.get());
    ERR_clear_error();
    return holds_certificates ? certificate_file_state::holds_certificates : certificate_file_state::no_certificate;
}
