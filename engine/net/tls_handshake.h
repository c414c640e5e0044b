// SPDX-License-Identifier: MIT
#pragma once

#include "engine/failure_kind.h"

#include <curl/curl.h>

#include <optional>
#include <string_view>

// What libcurl reports of a transfer whose TLS connection failed.
struct tls_failure_report {
    CURLcode code = CURLE_OK;
    // CURLINFO_SSL_VERIFYRESULT: OpenSSL's verdict on the certificate chain.
    long verify_result = 0;
    // CURLINFO_OS_ERRNO.
    long system_error = 0;
    // The error buffer: libcurl's words, with OpenSSL's reason in them.
    std::string_view detail;
    // Whether the server asked for a client certificate in the handshake
    // (watch_client_certificate_requests).
    bool client_certificate_asked = false;
    // Whether the body of an answer had begun to come.
    bool body_begun = false;
};

// Why a transfer failed, when it failed in its TLS connection: a certificate
// that does not verify (untrusted, expired, not yet valid, for another name),
// a server that speaks no safe TLS version or demands a client certificate,
// all of which fail the same way every time; a handshake the network cut (a
// reset, an end without an alert), which passes like any cut connection; and
// insecure_connection for any other handshake failure. Nothing when the
// failure was not the TLS connection's. A server that asked for a client
// certificate, got none and ended the connection before any body came
// demands one, however it ended it: its alert may be lost to a reset.
std::optional<failure_kind> kind_of_tls_failure(const tls_failure_report& report);

// From now on `asked` becomes true when the server of a TLS connection that
// `handle` opens asks for a client certificate, which the program never
// sends. Only a libcurl built on OpenSSL tells; elsewhere `asked` stays as it
// is. Servers may no longer renegotiate a connection of `handle`, so `asked`
// is written only during the transfer that opened the connection; it must
// outlive the handle's transfers. Its handshakes also offer the key exchange
// groups that cost least first (P-256), whatever order the system's OpenSSL
// settings give.
void watch_client_certificate_requests(CURL* handle, bool* asked);
