// SPDX-License-Identifier: MIT
#include "engine/run/download_run.h"

#include "engine/course/header_sets.h"
#include "engine/course/read_course.h"
#include "engine/run/track_tag.h"
#include "engine/run/track_transfers.h"

#include <filesystem>
#include <utility>

namespace {

std::vector<std::string> titles_of(const std::vector<track>& tracks)
{
    std::vector<std::string> titles;
    titles.reserve(tracks.size());
    for (const track& item : tracks)
        titles.push_back(item.title);
    return titles;
}

} // namespace

download_run::download_run(course_listing listing, download_options options,
                           std::function<void(std::size_t ended)> on_track_ended)
    : title_(listing.title),
      track_count_(listing.tracks.size()),
      download_headers_(make_download_headers(listing.page_address)),
      settings_(with_site_credentials(std::move(options.fetching), listing.page_address)),
      skip_existing_(options.skip_existing),
      tag_tracks_(options.tag_tracks),
      files_(std::move(options.base_folder), options.make_base_folder, listing.title, titles_of(listing.tracks),
             options.number_tracks),
      write_playlist_(options.write_playlist),
      listed_(options.write_playlist ? listing.tracks : std::vector<track>{}),
      progress_(std::move(on_track_ended))
{
    // Before any file is made: a course cannot be tagged without it.
    if (tag_tracks_)
        require_track_tags();
    for (auto& item : listing.tracks)
        tracks_.put(std::move(item));
}

void download_run::run()
{
    if (stopped_)
        return;
    files_.prepare(skip_existing_);
    {
        // The course's title as its folder shows it, once the folder is made.
        const course_tagging tagging{std::filesystem::path(files_.folder()).filename().string(), track_count_};
        track_transfers transfers(settings_, download_headers_, files_, tracks_, progress_, stopped_,
                                  tag_tracks_ ? &tagging : nullptr);
        {
            std::lock_guard lock(running_mutex_);
            running_ = &transfers;
        }
        // A stop that came before `running_` was set is seen by the first look at the flag.
        try {
            transfers.run();
        } catch (...) {
            std::lock_guard lock(running_mutex_);
            running_ = nullptr;
            throw;
        }
        std::lock_guard lock(running_mutex_);
        running_ = nullptr;
    }
    tracks_.wait_all();
    // Also after a stop: it lists what is there.
    if (write_playlist_)
        files_.write_playlist(listed_);
}

void download_run::retry_failed()
{
    for (auto& item : progress_.take_failed_tracks())
        tracks_.put(std::move(item));
    run();
}

void download_run::stop()
{
    stopped_ = true;
    tracks_.drop_waiting();
    std::lock_guard lock(running_mutex_);
    if (running_)
        running_->wake();
}
