// SPDX-License-Identifier: MIT
#include "engine/course/read_course.h"

#include "engine/course/course_page.h"
#include "engine/course/header_sets.h"
#include "engine/course/track_script.h"
#include "engine/errors.h"
#include "engine/net/address_resolution.h"
#include "engine/net/http.h"
#include "engine/net/receive_pacing.h"
#include "engine/net/retrying_get.h"
#include "engine/net/site_credentials.h"

#include <utility>

course_settings with_site_credentials(course_settings settings, const std::string& page_address)
{
    if (auto credentials = read_site_credentials(page_address))
        settings.http.credentials = std::move(credentials);
    return settings;
}

namespace {

std::vector<track> numbered_tracks(std::vector<track> listed, const std::string& script_address)
{
    for (std::size_t i = 0; i < listed.size(); ++i) {
        listed[i].address = resolve_address(script_address, listed[i].address);
        listed[i].position = i + 1;
    }
    return listed;
}

} // namespace

course_listing read_course(const std::string& page_address, const course_settings& settings, std::stop_token stop)
{
    const course_settings sent = with_site_credentials(settings, page_address);
    const header_set page_headers = make_page_headers();
    // Transfers have clients of their own; this connection ends with the reading.
    http_client client(paced_settings(sent.http, sent.max_receive_bytes_per_second));
    course_listing listing;
    listing.page_address = page_address;
    course_page page = read_course_page(get_text_with_retries(client, sent.retries,
                                                              strip_address_secrets(page_address), page_headers,
                                                              sent.max_text_bytes, stop));
    // As a browser would: against the address the page came from, after redirects.
    listing.script_address = resolve_address(client.final_address(), page.script_address);
    listing.title = std::move(page.title);
    std::vector<track> listed = read_track_script(get_text_with_retries(
        client, sent.retries, listing.script_address, page_headers, sent.max_text_bytes, std::move(stop)));
    // What stands where the script should be (a login or portal page, an
    // emptied list) is no course: a job that saved nothing must not say it is done.
    if (listed.empty())
        throw read_error(failure_kind::no_tracks, listing.script_address + " lists no track");
    listing.tracks = numbered_tracks(std::move(listed), client.final_address());
    return listing;
}
