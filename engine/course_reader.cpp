/*
 * Fills in a course as it is constructed: the page yields the script address and title, and the
 * script yields the tracks to queue. Both requests share one client, made on first use and dropped
 * afterwards.
 */
#include "course_page.h"
#include "get_url_js.h"
#include "header_sets.h"
#include "track_script.h"

// The download headers read the member, as the parameter has been moved from.
get_url_js::get_url_js(std::string url_course, http_settings settings)
    : url_course(std::move(url_course)),
      headers(make_page_headers()),
      save_headers(make_download_headers(this->url_course)),
      settings_(std::move(settings))
{
    // Must come first: it sets the url_js that get_music_list() requests.
    get_url();
    get_music_list();
    // Workers have clients of their own; the page connection is not needed again.
    page_client_.reset();
}

http_client& get_url_js::page_client()
{
    if (!page_client_)
        page_client_ = std::make_unique<http_client>(settings_);
    return *page_client_;
}

void get_url_js::get_url()
{
    course_page page = read_course_page(page_client().get_text(url_course, headers));
    url_js = std::move(page.script_address);
    title = std::move(page.title);
}

void get_url_js::get_music_list()
{
    std::vector<track> tracks = read_track_script(page_client().get_text(url_js, headers));
    num_music = tracks.size();
    for (auto& item : tracks)
        music_list_url_name.put(std::move(item));
}
