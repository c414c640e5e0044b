#include "engine/course.h"

#include "engine/course_page.h"
#include "engine/disk/course_folder.h"
#include "engine/disk/disk_names.h"
#include "engine/disk/file_ops.h"
#include "engine/disk/folder_tidy.h"
#include "engine/disk/name_equality.h"
#include "engine/disk/track_placement.h"
#include "engine/download_address.h"
#include "engine/errors.h"
#include "engine/header_sets.h"
#include "engine/net/address_resolution.h"
#include "engine/net/retry_policy.h"
#include "engine/net/retrying_get.h"
#include "engine/net/site_credentials.h"
#include "engine/track_script.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

namespace {

// As a browser keeps them for the site: the user name and password of the
// course address go with every request there, and the addresses asked for
// hold them nowhere, so no failure's text carries them.
course_settings with_site_credentials(course_settings settings, const std::string& page_address)
{
    if (auto credentials = read_site_credentials(page_address))
        settings.http.credentials = std::move(credentials);
    return settings;
}

} // namespace

course::course(std::string page_address, course_settings settings)
    : page_address(std::move(page_address)),
      page_headers(make_page_headers()),
      download_headers(make_download_headers(this->page_address)),
      settings_(with_site_credentials(std::move(settings), this->page_address))
{
    // Transfers have clients of their own; the page connection ends with the reading.
    http_client page_client(settings_.http);
    read_page(page_client);
    read_script(page_client);
}

void course::read_page(http_client& client)
{
    course_page page = read_course_page(get_text_with_retries(client, settings_.retries,
                                                              strip_address_secrets(page_address), page_headers,
                                                              settings_.max_text_bytes));
    // As a browser would: against the address the page came from, after redirects.
    script_address = resolve_address(client.final_address(), page.script_address);
    title = std::move(page.title);
}

void course::read_script(http_client& client)
{
    std::vector<track> listed = read_track_script(
        get_text_with_retries(client, settings_.retries, script_address, page_headers, settings_.max_text_bytes));
    // What stands where the script should be (a login or portal page, an
    // emptied list) is no course: a job that saved nothing must not say it is done.
    if (listed.empty())
        throw read_error(failure_kind::no_tracks, script_address + " lists no track");
    const std::string& script_address = client.final_address();
    track_count = listed.size();
    listed_titles_.reserve(listed.size());
    for (auto& item : listed) {
        item.address = resolve_address(script_address, item.address);
        item.position = listed_titles_.size() + 1;
        listed_titles_.push_back(item.title);
        tracks.put(std::move(item));
    }
}

void course::make_folder()
{
    folder = make_course_folder(base_folder, title);
}

void course::name_track_files()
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

std::string course::track_file_name(const track& item, const name_rules& rules) const
{
    std::string name = make_track_file_name(item.title, item.position, rules);
    if (const auto first = first_spellings_.find(name); first != first_spellings_.end())
        return first->second;
    return name;
}

void course::run()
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
    if (skip_existing)
        note_files_with_data();
    save_queued_tracks();
    tracks.wait_all();
}

void course::retry_failed()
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

void course::stop()
{
    stopped_ = true;
    tracks.drop_waiting();
    wake_transfers();
}

void course::note_files_with_data()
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

opened_track_file course::open_file_for(const track& item, std::string& file_name)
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

void course::note_failure(const track& item, std::string file_name, std::string reason)
{
    std::lock_guard lock(failures_mutex_);
    failures_.push_back({std::move(file_name), std::move(reason)});
    failed_tracks_.push_back(item);
}

std::vector<track_failure> course::failures() const
{
    std::lock_guard lock(failures_mutex_);
    return failures_;
}
