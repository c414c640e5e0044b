// SPDX-License-Identifier: MIT
#pragma once

// A course behind a login: its page is open to all, its track script and
// tracks are served only with the session cookie, and cookies files that
// hold it, as browsers' export extensions and curl write them.

#include "course_fixture.h"
#include "loopback_server.h"

#include "engine/course/header_sets.h"

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

// The session cookie's value: a secret that must never show in a text.
constexpr char k_session_value[] = "c00kie-5ecret-9f3a";

inline bool carries_session(const httplib::Request& request)
{
    return request.get_header_value("Cookie").find(std::string("session=") + k_session_value) != std::string::npos;
}

// Serves `track_count` tracks of `body_size` bytes titled 第<n>课 under
// `title`; without the session cookie the script's place holds a login page
// and the tracks answer 403. Returns the page's address.
inline std::string serve_cookie_course(loopback_server& server, const std::string& title, std::size_t track_count,
                                       std::size_t body_size = 1000)
{
    std::vector<std::pair<std::string, std::string>> tracks;
    for (std::size_t i = 1; i <= track_count; ++i)
        tracks.emplace_back("第" + std::to_string(i) + "课", "/a/t" + std::to_string(i) + ".m4a");
    const std::string page = serve_course(server, title, tracks);
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& [track_title, path] : tracks)
        listed.emplace_back(track_title, server.address(path));
    server.answer_with("/js/list.js", [script = make_track_script(listed)](const httplib::Request& request,
                                                                         httplib::Response& response) {
        if (carries_session(request))
            response.set_content(script, "application/javascript");
        else
            response.set_content("<html><body><form action=\"/login\">登录</form></body></html>", "text/html");
    });
    for (std::size_t i = 1; i <= track_count; ++i)
        server.answer_with("/a/T" + std::to_string(i) + ".mp3",
                           [body = track_body(i, body_size)](const httplib::Request& request,
                                                             httplib::Response& response) {
                               if (!carries_session(request)) {
                                   response.status = 403;
                                   response.set_content("forbidden", "text/plain");
                                   return;
                               }
                               response.set_content(body, "audio/mpeg");
                           });
    return page;
}

// One line of a cookies file in the Netscape format; by default the
// session cookie for the course site's host, every path, any scheme, no end.
struct cookie_line {
    std::string domain = k_course_site_host;
    std::string path = "/";
    bool secure = false;
    // Seconds since 1970; 0 for a cookie that ends with the session.
    long long expiry = 0;
    bool http_only = false;
    std::string name = "session";
    std::string value = k_session_value;
};

inline void write_cookie_file(const std::filesystem::path& file, const std::vector<cookie_line>& lines)
{
    std::ofstream out(file, std::ios::binary);
    out << "# Netscape HTTP Cookie File\n# https://curl.se/docs/http-cookies.html\n\n";
    for (const cookie_line& line : lines)
        out << (line.http_only ? "#HttpOnly_" : "") << line.domain << "\tFALSE\t" << line.path << '\t'
            << (line.secure ? "TRUE" : "FALSE") << '\t' << line.expiry << '\t' << line.name << '\t' << line.value
            << '\n';
}

// The Cookie lines the server saw at `path`, one for each request there.
inline std::vector<std::string> cookies_sent_to(const loopback_server& server, const std::string& path)
{
    std::vector<std::string> sent;
    for (const auto& request : server.requests())
        if (request.path == path) {
            const auto found = request.headers.find("Cookie");
            sent.push_back(found == request.headers.end() ? "" : found->second);
        }
    return sent;
}
