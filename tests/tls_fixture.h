// SPDX-License-Identifier: MIT
#pragma once

#include "raw_tcp_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace tls_detail {

struct evp_pkey_deleter {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct x509_deleter {
    void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};
struct x509_extension_deleter {
    void operator()(X509_EXTENSION* extension) const noexcept { X509_EXTENSION_free(extension); }
};
struct file_deleter {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
struct ssl_context_deleter {
    void operator()(SSL_CTX* context) const noexcept { SSL_CTX_free(context); }
};
struct ssl_deleter {
    void operator()(SSL* session) const noexcept { SSL_free(session); }
};

inline void add_extension(X509* certificate, int nid, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // A self-signed certificate is its own issuer, so it is passed as both issuer and subject.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, x509_extension_deleter> extension(
        X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    // The extension is null when OpenSSL cannot parse the value, as with a malformed
    // subject_alt_name. X509_add_ext appends a copy (-1 means at the end), so the local one is
    // still freed here.
    if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1)
        throw std::runtime_error("cannot add certificate extension " + value);
}

// Truncates an existing file and never returns null, so callers use the stream unchecked.
inline std::unique_ptr<std::FILE, file_deleter> open_for_writing(const std::filesystem::path& path)
{
    std::unique_ptr<std::FILE, file_deleter> file(std::fopen(path.c_str(), "wb"));
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
    return file;
}

} // namespace tls_detail

// What a throw-away certificate says about itself.
struct certificate_terms {
    // As in openssl's subjectAltName syntax, e.g. "IP:127.0.0.1".
    std::string subject_alt_name = "IP:127.0.0.1";
    // Validity, in seconds from now.
    long valid_from = -3600;
    long valid_until = 24 * 3600;
};

// Writes a fresh self-signed certificate (an EC P-256 key, signed with
// SHA-256) and its key as PEM files. The certificate is its own authority, so
// naming it as the trusted file makes a client accept it.
inline void write_self_signed_certificate(const certificate_terms& terms, const std::filesystem::path& certificate_file,
                                          const std::filesystem::path& key_file)
{
    using namespace tls_detail;
    std::unique_ptr<EVP_PKEY, evp_pkey_deleter> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, x509_deleter> certificate(X509_new());
    if (!key || !certificate)
        throw std::runtime_error("cannot make a key or certificate");

    // The field holds the version less one: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    // Both offsets count from the current time; a negative valid_until gives a certificate that
    // has already expired.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), terms.valid_from);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), terms.valid_until);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("loopback test"), -1,
                               -1, 0);
    // The issuer name is copied, so this has to follow the CN entry for issuer and subject to
    // match.
    X509_set_issuer_name(certificate.get(), name);
    X509_set_pubkey(certificate.get(), key.get());
    add_extension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(certificate.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
    add_extension(certificate.get(), NID_subject_alt_name, terms.subject_alt_name);
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0)
        throw std::runtime_error("cannot sign certificate");

    auto certificate_out = open_for_writing(certificate_file);
    auto key_out = open_for_writing(key_file);
    // With no cipher and no passphrase the key is written unencrypted, so it loads without a
    // prompt.
    if (PEM_write_X509(certificate_out.get(), certificate.get()) != 1
        || PEM_write_PrivateKey(key_out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("cannot write certificate or key");
}

// Writes the certificate in the PEM file `pem_file` to `der_file` in DER, the
// binary form some tools export.
inline void write_certificate_as_der(const std::filesystem::path& pem_file, const std::filesystem::path& der_file)
{
    using namespace tls_detail;
    std::unique_ptr<std::FILE, file_deleter> in(std::fopen(pem_file.c_str(), "rb"));
    if (!in)
        throw std::runtime_error("cannot read " + pem_file.string());
    std::unique_ptr<X509, x509_deleter> certificate(PEM_read_X509(in.get(), nullptr, nullptr, nullptr));
    auto out = open_for_writing(der_file);
    if (!certificate || i2d_X509_fp(out.get(), certificate.get()) != 1)
        throw std::runtime_error("cannot write " + der_file.string());
}

// How a TLS server of the test's own shakes hands, for what httplib's server
// cannot be told: the protocol versions it speaks and a client certificate it
// demands.
struct tls_server_terms {
    // TLS1_VERSION to TLS1_3_VERSION; 0 leaves OpenSSL's own bound.
    int lowest_version = 0;
    int highest_version = 0;
    // OpenSSL's security level 0, under which TLS 1.0 and 1.1 sign their
    // handshakes as the servers that still speak them do.
    bool legacy_signatures = false;
    // A handshake without a client certificate fails
    // (SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT).
    bool requires_client_certificate = false;
    // The key exchange groups the server takes, in OpenSSL's list syntax
    // ("P-384"); empty leaves the system's own list.
    std::string groups;
};

// Plays a TLS server on `peer` (a raw_tcp_server without a request head),
// presenting the certificate and key in the files, and answers a request
// that gets through the handshake with `answer`. Each wait on the peer is
// bounded (5 s). Returns the key exchange group the handshake used (an
// OpenSSL NID), NID_undef when there was none.
inline int serve_tls(const raw_tcp_server::connection& peer, const tls_server_terms& terms,
                      const std::filesystem::path& certificate_file, const std::filesystem::path& key_file,
                      const std::string& answer)
{
    using namespace tls_detail;
    // An alert written to a peer that has gone must not end the test: the
    // SIGPIPE stays pending on this thread of the server's, which ends after.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    const timeval limit{5, 0};
    ::setsockopt(peer.descriptor(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(peer.descriptor(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

    std::unique_ptr<SSL_CTX, ssl_context_deleter> context(SSL_CTX_new(TLS_server_method()));
    if (!context || SSL_CTX_use_certificate_file(context.get(), certificate_file.c_str(), SSL_FILETYPE_PEM) != 1
        || SSL_CTX_use_PrivateKey_file(context.get(), key_file.c_str(), SSL_FILETYPE_PEM) != 1)
        return NID_undef;
    if (!terms.groups.empty() && SSL_CTX_set1_groups_list(context.get(), terms.groups.c_str()) != 1)
        return NID_undef;
    if (terms.legacy_signatures)
        SSL_CTX_set_security_level(context.get(), 0);
    if (terms.lowest_version)
        SSL_CTX_set_min_proto_version(context.get(), terms.lowest_version);
    if (terms.highest_version)
        SSL_CTX_set_max_proto_version(context.get(), terms.highest_version);
    if (terms.requires_client_certificate) {
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        SSL_CTX_load_verify_locations(context.get(), certificate_file.c_str(), nullptr);
    }
    std::unique_ptr<SSL, ssl_deleter> session(SSL_new(context.get()));
    if (!session || SSL_set_fd(session.get(), peer.descriptor()) != 1 || SSL_accept(session.get()) != 1)
        return NID_undef;
    const int group = SSL_get_negotiated_group(session.get());
    char request[4096];
    if (SSL_read(session.get(), request, sizeof request) > 0)
        SSL_write(session.get(), answer.data(), static_cast<int>(answer.size()));
    SSL_shutdown(session.get());
    return group;
}
