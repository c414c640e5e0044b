#include "engine/run/download_run.h"

#include "engine/disk/disk_names.h"
#include "engine/disk/file_ops.h"
#include "engine/disk/name_equality.h"
#include "engine/disk/course_folder.h"
#include "engine/disk/folder_tidy.h"
#include "engine/disk/track_placement.h"
#include "engine/course/download_address.h"
#include "engine/errors.h"
#include "engine/course/header_sets.h"
#include "engine/course/read_course.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

download_run::download_run(course_listing listing, download_options options,
                           std::function<void(std::size_t ended)> on_track_ended)
    : page_address(std::move(listing.page_address)),
      download_headers(make_download_headers(page_address)),
      title(std::move(listing.title)),
      track_count(listing.tracks.size()),
      settings_(with_site_credentials(std::move(options.fetching), page_address)),
      base_folder_(std::move(options.base_folder)),
      skip_existing_(options.skip_existing),
      on_track_ended_(std::move(on_track_ended))
{
    listed_titles_.reserve(listing.tracks.size());
    for (auto& item : listing.tracks) {
        listed_titles_.push_back(item.title);
        tracks.put(std::move(item));
    }
}

void download_run::make_folder()
{
    folder = make_course_folder(base_folder_, title);
}

void download_run::name_track_files()
{
    track_names_ = name_rules_in(folder);
    first_spellings_.clear();
    if (!track_names_.windows_only && !is_case_blind(folder))
        return;
    // Such a system takes names it folds to one for one file, but locks taken
    // through two spellings do not meet: every track uses the spelling of the
    // first track listed with a name the system takes for its own, in every
    // process. The system's own folding decides, Unicode included.
    std::vector<std::string> names;
    names.reserve(listed_titles_.size());
    for (std::size_t i = 0; i < listed_titles_.size(); ++i)
        names.push_back(make_track_file_name(listed_titles_[i], i + 1, track_names_));
    const std::vector<std::size_t> firsts = first_equal_names(folder, names);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (firsts[i] != i && names[i] != names[firsts[i]])
            first_spellings_.emplace(names[i], names[firsts[i]]);
}

std::string download_run::track_file_name(const track& item, const name_rules& rules) const
{
    std::string name = make_track_file_name(item.title, item.position, rules);
    if (const auto first = first_spellings_.find(name); first != first_spellings_.end())
        return first->second;
    return name;
}

void download_run::run()
{
    if (stopped_)
        return;
    make_folder();
    name_track_files();
    tidy_course_folder(folder);
    // Where a body can take its name in one step, a track file is made only
    // then: one change of the folder a track, as a plain download makes.
    new_track_files_ = !track_names_.windows_only && takes_unnamed_files(folder) ? missing_track_file::make_when_placed
                                                                                  : missing_track_file::create;
    if (skip_existing_)
        note_files_with_data();
    save_queued_tracks();
    tracks.wait_all();
}

void download_run::retry_failed()
{
    std::vector<track> again;
    {
        std::lock_guard lock(failures_mutex_);
        again = std::move(failed_tracks_);
        failed_tracks_.clear();
        failures_.clear();
    }
    ended_count_ -= again.size();
    for (auto& item : again)
        tracks.put(std::move(item));
    run();
}

void download_run::stop()
{
    stopped_ = true;
    tracks.drop_waiting();
    wake_transfers();
}

void download_run::note_files_with_data()
{
    files_with_data_.clear();
    std::error_code error;
    for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
         entries.increment(error)) {
        // Only a file, since anything else under a track's name makes its
        // saving fail; a link the user made to one that holds data counts as
        // there already, and is left as it is.
        const std::filesystem::directory_entry& entry = *entries;
        std::error_code ignored;
        if (entry.path().extension() == ".mp3" && entry.is_regular_file(ignored) && entry.file_size(ignored) > 0
            && !ignored)
            files_with_data_.insert(entry.path().filename().string());
    }
    // Fetching what cannot be judged would add the bodies again that the
    // option is there to spare.
    if (error)
        throw disk_error(failure_kind::folder_not_readable, "cannot read " + folder + ": " + error.message());
}

opened_track_file download_run::open_file_for(const track& item, std::string& file_name)
{
    try {
        return open_track_file(folder, file_name, new_track_files_);
    } catch (const disk_error& failure) {
        if (failure.kind() != failure_kind::name_refused || track_names_.windows_only)
            throw;
    }
    // A file system that takes Windows' names only, and did not show it.
    name_rules windows_names = track_names_;
    windows_names.windows_only = true;
    file_name = track_file_name(item, windows_names);
    return open_track_file(folder, file_name);
}

void download_run::note_failure(const track& item, std::string file_name, std::string reason)
{
    std::lock_guard lock(failures_mutex_);
    failures_.push_back({std::move(file_name), std::move(reason)});
    failed_tracks_.push_back(item);
}

std::vector<track_failure> download_run::failures() const
{
    std::lock_guard lock(failures_mutex_);
    return failures_;
}
