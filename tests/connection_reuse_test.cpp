// SPDX-License-Identifier: MIT
#include "course_fixture.h"
#include "loopback_server.h"
#include "tls_fixture.h"

#include "engine/jobs/download_job.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Which connections the server saw, told apart by the client's port: a port
// is one TCP connection (and, over HTTPS, one handshake) for as long as a
// test runs.
namespace {

std::string client_port(const loopback_server::recorded_request& request)
{
    const auto found = request.headers.find("REMOTE_PORT");
    return found == request.headers.end() ? "" : found->second;
}

std::set<std::string> connections_seen(const loopback_server& server)
{
    std::set<std::string> ports;
    for (const auto& request : server.requests())
        ports.insert(client_port(request));
    return ports;
}

std::string port_of_path(const loopback_server& server, const std::string& path)
{
    for (const auto& request : server.requests())
        if (request.path == path)
            return client_port(request);
    return "none";
}

std::vector<std::pair<std::string, std::string>> numbered_tracks(const std::string& course, int count)
{
    std::vector<std::pair<std::string, std::string>> tracks;
    for (int i = 1; i <= count; ++i)
        tracks.emplace_back("'" + course + std::to_string(i) + "'", "/" + course + "/" + std::to_string(i) + ".mp3");
    return tracks;
}

void answer_tracks(loopback_server& server, const std::vector<std::pair<std::string, std::string>>& tracks)
{
    for (const auto& [title, path] : tracks)
        server.answer(path, "body of " + path, 200, "audio/mpeg");
}

} // namespace

// The page's connection, left open by the reads of page and script, carries
// a track too: a course of three tracks opens at most three connections, not
// four (fewer where a track ends before the next one starts and leaves its
// connection to it).
TEST(connection_reuse, tracks_go_over_the_connection_the_page_was_read_on)
{
    temporary_working_dir working_dir;
    loopback_server server;
    const auto tracks = numbered_tracks("甲", 3);
    answer_tracks(server, tracks);
    const std::string page = serve_course(server, "一门课", tracks);

    download_job job(page, {});
    const job_outcome outcome = job.run();
    ASSERT_EQ(outcome.ending, job_ending::done);
    EXPECT_TRUE(outcome.failures.empty());

    const std::string page_port = port_of_path(server, "/course/1");
    EXPECT_EQ(port_of_path(server, "/js/list.js"), page_port);
    std::set<std::string> track_ports;
    for (const auto& [title, path] : tracks)
        track_ports.insert(port_of_path(server, path));
    EXPECT_TRUE(track_ports.count(page_port)) << "no track went over the page's connection";
    EXPECT_LE(connections_seen(server).size(), 3u);
}

// Jobs one after another, as a list of courses runs, find the connection and
// the TLS session of the job before them: two courses on one site over
// HTTPS, each of one track, take one handshake in all. So do a course read
// again and its failed tracks tried again.
TEST(connection_reuse, courses_one_after_another_share_one_handshake)
{
    temporary_working_dir working_dir;
    const std::filesystem::path keys = working_dir.path() / "keys";
    std::filesystem::create_directory(keys);
    write_self_signed_certificate({}, keys / "cert.pem", keys / "key.pem");
    loopback_server server(keys / "cert.pem", keys / "key.pem");
    const auto first_tracks = numbered_tracks("甲", 1);
    const auto second_tracks = numbered_tracks("乙", 1);
    answer_tracks(server, first_tracks);
    answer_tracks(server, second_tracks);
    const std::string first = serve_course(server, "第一门课", first_tracks, "/one");
    const std::string second = serve_course(server, "第二门课", second_tracks, "/two");
    download_options options;
    options.fetching.http.extra_ca_file = (keys / "cert.pem").string();

    for (const std::string& page : {first, second}) {
        SCOPED_TRACE(page);
        download_job job(page, options);
        const job_outcome outcome = job.run();
        ASSERT_EQ(outcome.ending, job_ending::done);
        EXPECT_TRUE(outcome.failures.empty());
    }
    EXPECT_EQ(server.requests().size(), 6u);
    EXPECT_EQ(connections_seen(server).size(), 1u);
}
