// SPDX-License-Identifier: MIT
#include "engine/net/tls_handshake.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>

namespace {

bool holds(std::string_view detail, std::string_view reason)
{
    return detail.find(reason) != std::string_view::npos;
}

template <std::size_t count>
bool holds_any(std::string_view detail, const std::string_view (&reasons)[count])
{
    return std::any_of(std::begin(reasons), std::end(reasons),
                       [detail](std::string_view reason) { return holds(detail, reason); });
}

failure_kind kind_of_verify_result(long verify_result)
{
    switch (verify_result) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return failure_kind::certificate_expired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return failure_kind::certificate_not_yet_valid;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_INVALID_CA:
        return failure_kind::certificate_untrusted;
    // libcurl 7.88 compares the host name itself, once OpenSSL has accepted
    // the chain, and fails before it records OpenSSL's verdict: the result is
    // then still OK, or the "unspecified" it starts from. OpenSSL's own
    // comparison names the mismatch.
    case X509_V_OK:
    case X509_V_ERR_UNSPECIFIED:
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return failure_kind::certificate_name_mismatch;
    default:
        return failure_kind::insecure_connection;
    }
}

// OpenSSL's reasons, as libcurl puts them in its error buffer.
constexpr std::string_view k_version_refusals[] = {
    "alert protocol version",  // the server takes none of the versions offered
    "unsupported protocol",    // it answered in a version too old to take
    "version too low",
    "legacy sigalg disallowed",  // TLS 1.0 and 1.1 sign with MD5 and SHA-1
};
constexpr std::string_view k_certificate_required_alert = "alert certificate required";

// A server that lets in only clients with a certificate sends an alert and
// closes: with TLS 1.3 after the client's part of the handshake is over, in
// place of the answer. A request still being sent then meets a reset, which
// throws the alert away unread.
bool demands_client_certificate(const tls_failure_report& report)
{
    return holds(report.detail, k_certificate_required_alert)
           || (report.client_certificate_asked && !report.body_begun);
}

failure_kind kind_of_handshake_failure(const tls_failure_report& report)
{
    if (demands_client_certificate(report))
        return failure_kind::client_certificate_required;
    // A reset, or an end without a TLS alert, which OpenSSL reports as
    // SSL_ERROR_SYSCALL or an unexpected end of file.
    switch (report.system_error) {
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case ETIMEDOUT:
        return failure_kind::transfer_cut;
    default:
        break;
    }
    if (holds(report.detail, "SSL_ERROR_SYSCALL") || holds(report.detail, "unexpected eof"))
        return failure_kind::transfer_cut;
    if (holds_any(report.detail, k_version_refusals))
        return failure_kind::tls_version_refused;
    return failure_kind::insecure_connection;
}

int asked_flag_index()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

int no_client_certificate(SSL* connection, X509**, EVP_PKEY**)
{
    if (auto* asked = static_cast<bool*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(connection), asked_flag_index())))
        *asked = true;
    // None: the handshake goes on without one, and the server decides.
    return 0;
}

// The client sends a key share for the first group alone. P-256 comes first
// because every TLS 1.3 server must take it, so no server asks again for
// another (a round trip), and it costs about 0.1 ms a side: a system whose
// OpenSSL settings put P-384 first pays 1.5 ms for each of the four
// operations of a handshake (8 ms of a handshake at 20 ms, measured). Where
// OpenSSL refuses the list (a FIPS provider without X25519), the system's
// own list stays.
constexpr const char* k_key_exchange_groups = "P-256:X25519:P-384:P-521";

void prefer_fast_key_exchange(SSL_CTX* tls_context)
{
    if (SSL_CTX_set1_groups_list(tls_context, k_key_exchange_groups) != 1)
        ERR_clear_error();
}

// libcurl makes a TLS context for each connection it opens, and hands it
// over once its own settings are in.
CURLcode on_new_tls_context(CURL*, void* context, void* asked)
{
    auto* tls_context = static_cast<SSL_CTX*>(context);
    SSL_CTX_set_ex_data(tls_context, asked_flag_index(), asked);
    SSL_CTX_set_client_cert_cb(tls_context, no_client_certificate);
    SSL_CTX_set_options(tls_context, SSL_OP_NO_RENEGOTIATION);
    prefer_fast_key_exchange(tls_context);
    return CURLE_OK;
}

bool libcurl_uses_openssl()
{
    static const bool uses_openssl = [] {
        const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
        return version && version->ssl_version && std::string_view(version->ssl_version).starts_with("OpenSSL");
    }();
    return uses_openssl;
}

} // namespace

std::optional<failure_kind> kind_of_tls_failure(const tls_failure_report& report)
{
    switch (report.code) {
    case CURLE_PEER_FAILED_VERIFICATION:
        return kind_of_verify_result(report.verify_result);
    case CURLE_SSL_CONNECT_ERROR:
        return kind_of_handshake_failure(report);
    case CURLE_SSL_CACERT_BADFILE:
        return failure_kind::insecure_connection;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        if (demands_client_certificate(report))
            return failure_kind::client_certificate_required;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

void watch_client_certificate_requests(CURL* handle, bool* asked)
{
    if (!libcurl_uses_openssl())
        return;
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, on_new_tls_context);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, asked);
}
