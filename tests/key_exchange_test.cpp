// SPDX-License-Identifier: MIT
#include "course_fixture.h"
#include "raw_tcp_server.h"
#include "tls_fixture.h"

#include "engine/net/http.h"

#include <gtest/gtest.h>

#include <openssl/obj_mac.h>

#include <atomic>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

// A secure connection's key exchange is P-256, which every TLS 1.3 server
// takes and costs a fraction of P-384, whatever order the system's OpenSSL
// settings give; a server that takes only another group is still reached.
TEST(key_exchange, handshakes_use_p256_where_the_server_takes_it_and_any_shared_group_elsewhere)
{
    struct group_case {
        const char* name;
        tls_server_terms server_terms;
        int want_group;
    };
    const group_case cases[] = {
        {"the server's own list", {}, NID_X9_62_prime256v1},
        {"a server that prefers P-384", {0, 0, false, false, "P-384:P-256:X25519"}, NID_X9_62_prime256v1},
        {"a TLS 1.2 server", {0, TLS1_2_VERSION, false, false, ""}, NID_X9_62_prime256v1},
        {"P-384 only", {0, 0, false, false, "P-384"}, NID_secp384r1},
        {"X25519 only", {0, 0, false, false, "X25519"}, NID_X25519},
    };
    temporary_working_dir working_dir;
    const auto keys = working_dir.path() / "keys";
    fs::create_directory(keys);
    write_self_signed_certificate({}, keys / "cert.pem", keys / "key.pem");

    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        std::atomic<int> group{NID_undef};
        std::string body;
        {
            // Ended before the group is looked at: its connection's thread has returned.
            raw_tcp_server server(raw_tcp_server::without_request_head{}, [&](const raw_tcp_server::connection& peer) {
                group = serve_tls(peer, row.server_terms, keys / "cert.pem", keys / "key.pem",
                                  "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
            });
            http_settings settings;
            settings.extra_ca_file = (keys / "cert.pem").string();
            http_client client(settings);
            client.get("https://127.0.0.1:" + std::to_string(server.port()) + "/", {}, 1024,
                       [&body](std::string_view piece) { body.append(piece); });
        }
        EXPECT_EQ(body, "hello");
        EXPECT_EQ(group.load(), row.want_group) << OBJ_nid2sn(group.load());
    }
}
