// SPDX-License-Identifier: MIT
#include "engine/run/track_files.h"

#include "engine/disk/course_folder.h"
#include "engine/disk/file_ops.h"
#include "engine/disk/folder_tidy.h"
#include "engine/disk/name_equality.h"
#include "engine/disk/playlist_file.h"
#include "engine/errors.h"

#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

track_files::track_files(std::string base_folder, bool make_base_folder, std::string title,
                         std::vector<std::string> listed_titles, bool numbered)
    : base_folder_(std::move(base_folder)), make_base_folder_(make_base_folder), title_(std::move(title)),
      listed_titles_(std::move(listed_titles)), numbered_(numbered)
{
}

void track_files::prepare(bool skip_existing)
{
    make_folder();
    name_track_files();
    tidy_course_folder(folder_);
    // Where a body can take its name in one step, a track file is made only
    // then: one change of the folder a track, as a plain download makes.
    new_track_files_ = !track_names_.windows_only && takes_unnamed_files(folder_) ? missing_track_file::make_when_placed
                                                                                   : missing_track_file::create;
    files_with_data_.clear();
    if (skip_existing)
        note_files_with_data();
}

void track_files::make_folder()
{
    folder_ = make_course_folder(base_folder_, title_, make_base_folder_);
}

void track_files::name_track_files()
{
    track_names_ = name_rules_in(folder_);
    first_spellings_.clear();
    if (!track_names_.windows_only && !is_case_blind(folder_))
        return;
    // Such a system takes names it folds to one for one file, but locks taken
    // through two spellings do not meet: every track uses the spelling of the
    // first track listed with a name the system takes for its own, in every
    // process. The system's own folding decides, Unicode included.
    std::vector<std::string> names;
    names.reserve(listed_titles_.size());
    for (std::size_t i = 0; i < listed_titles_.size(); ++i)
        names.push_back(name_by_rules(listed_titles_[i], i + 1, track_names_));
    const std::vector<std::size_t> firsts = first_equal_names(folder_, names);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (firsts[i] != i && names[i] != names[firsts[i]])
            first_spellings_.emplace(names[i], names[firsts[i]]);
}

std::string track_files::file_name_of(const track& item) const
{
    return file_name_of(item, track_names_);
}

std::string track_files::name_by_rules(const std::string& title, std::size_t position, const name_rules& rules) const
{
    return numbered_ ? make_numbered_track_file_name(title, position, listed_titles_.size(), rules)
                     : make_track_file_name(title, position, rules);
}

std::string track_files::file_name_of(const track& item, const name_rules& rules) const
{
    std::string name = name_by_rules(item.title, item.position, rules);
    if (const auto first = first_spellings_.find(name); first != first_spellings_.end())
        return first->second;
    return name;
}

void track_files::note_files_with_data()
{
    std::error_code error;
    for (std::filesystem::directory_iterator entries(folder_, error), end; !error && entries != end;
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
        throw disk_error(failure_kind::folder_not_readable, "cannot read " + folder_ + ": " + error.message());
}

opened_track_file track_files::open(const track& item, std::string& file_name) const
{
    try {
        return open_track_file(folder_, file_name, new_track_files_);
    } catch (const disk_error& failure) {
        if (failure.kind() != failure_kind::name_refused || track_names_.windows_only)
            throw;
    }
    // A file system that takes Windows' names only, and did not show it.
    name_rules windows_names = track_names_;
    windows_names.windows_only = true;
    file_name = file_name_of(item, windows_names);
    return open_track_file(folder_, file_name);
}

std::string track_files::shown_title_of(const track& item) const
{
    std::string name = make_track_file_name(item.title, item.position, track_names_);
    name.resize(name.size() - std::string_view(".mp3").size());
    return name;
}

void track_files::write_playlist(const std::vector<track>& tracks) const
{
    std::vector<playlist_entry> entries;
    entries.reserve(tracks.size());
    for (const track& item : tracks) {
        try {
            std::string file_name = file_name_of(item);
            entries.push_back({shown_title_of(item), std::move(file_name)});
        } catch (const std::exception&) {
            // A track without a name has no file to list.
        }
    }
    name_rules playlist_rules = track_names_;
    playlist_rules.name_max = track_names_.name_max > 6 ? track_names_.name_max - 6 : 1;
    write_playlist_file(folder_, make_name_component(title_, playlist_rules) + ".m3u8", entries);
}