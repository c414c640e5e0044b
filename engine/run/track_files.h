// SPDX-License-Identifier: MIT
#pragma once

#include "engine/course/track.h"
#include "engine/disk/disk_names.h"
#include "engine/disk/track_placement.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// A course's folder and the files its tracks go into: the folder made, the
// names the tracks' files take there, which of them held data as a run
// started, and the files opened for bodies.
class track_files {
public:
    // The folder is `title`'s under `base_folder` (the working directory
    // when empty; made when missing if `make_base_folder`); `listed_titles`
    // are the course's titles in its order.
    track_files(std::string base_folder, bool make_base_folder, std::string title,
                std::vector<std::string> listed_titles, bool numbered = false);

    // Ready for a run: makes the folder unless it stands, sets the rules for
    // the names of track files in it, tidies what a stopped process left, and
    // with `skip_existing` notes which track files hold data, before any body
    // of the run is placed. Throws disk_error when the folder cannot be made,
    // or, with `skip_existing`, read.
    void prepare(bool skip_existing);

    // Empty until prepare() has made it; read it only once no run makes it.
    const std::string& folder() const { return folder_; }

    // The name of `item`'s file in the folder. May throw.
    std::string file_name_of(const track& item) const;

    // The title as `item`'s file name shows it, less any number before it and
    // ".mp3": what a tag and a playlist call the track.
    std::string shown_title_of(const track& item) const;

    // Writes "<course>.m3u8" into the folder (replacing the one there): the
    // tracks of `tracks` whose files hold data, in their order, each file once.
    // Best effort: a playlist that cannot be written leaves the old one.
    void write_playlist(const std::vector<track>& tracks) const;

    // Whether the file `file_name` held data as the run started
    // (prepare(true)): its track is skipped.
    bool held_data(const std::string& file_name) const { return files_with_data_.contains(file_name); }

    // Opens `item`'s file to receive its body; where the file system turns
    // out to take Windows' names only, `file_name` changes to that name.
    // Throws disk_error.
    opened_track_file open(const track& item, std::string& file_name) const;

private:
    void make_folder();
    void name_track_files();
    void note_files_with_data();
    std::string file_name_of(const track& item, const name_rules& rules) const;
    std::string name_by_rules(const std::string& title, std::size_t position, const name_rules& rules) const;

    const std::string base_folder_;
    const bool make_base_folder_;
    const std::string title_;
    const std::vector<std::string> listed_titles_;
    const bool numbered_;
    std::string folder_;
    name_rules track_names_;
    // Whether a track file is made before its body comes, or only with it.
    missing_track_file new_track_files_ = missing_track_file::create;
    // A track file name -> the name of the first track listed with a name
    // the course folder's file system takes for the same file, where that
    // system is blind to letter case; only names that differ from it.
    std::unordered_map<std::string, std::string> first_spellings_;
    // The names of the track files that held data as the run started.
    std::unordered_set<std::string> files_with_data_;
};
