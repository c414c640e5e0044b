#pragma once

#include "engine/disk/disk_names.h"
#include "engine/disk/track_placement.h"
#include "engine/course/course_listing.h"
#include "engine/net/http.h"
#include "engine/run/download_options.h"
#include "engine/run/track_queue.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The download of one course read, behind course_download, which says what
// each call does: its folder, its track files and its transfers.
class download_run {
public:
    download_run(course_listing listing, download_options options,
                 std::function<void(std::size_t ended)> on_track_ended);

    void run();
    void retry_failed();
    void stop();
    bool stopped() const { return stopped_; }

    // Creates the course folder under the base folder unless something
    // already stands there, its name cut to what the file system takes; sets
    // folder.
    void make_folder();

    std::size_t ended_count() const { return ended_count_; }
    std::size_t in_flight_count() const { return in_flight_count_; }
    std::uint64_t bytes_received() const { return bytes_received_; }
    std::size_t skipped_count() const { return skipped_count_; }
    std::vector<track_failure> failures() const;

    const std::string page_address;
    const header_set download_headers;
    const std::string title;
    const std::size_t track_count;
    track_queue tracks;
    std::string folder;

private:
    // Sets the rules for the names of track files in the course folder.
    void name_track_files();
    std::string track_file_name(const track& item, const name_rules& rules) const;
    struct transfer_slot;
    class transfer_loop;
    // Downloads the queued tracks, ten at a time, until the queue is empty
    // or the course is stopped.
    void save_queued_tracks();
    opened_track_file open_file_for(const track& item, std::string& file_name);
    void note_files_with_data();
    void note_failure(const track& item, std::string file_name, std::string reason);
    void end_track();
    // Makes the transfer loop, when one runs, look at the stop flag and the
    // bodies placed at once rather than after its next answer.
    void wake_transfers();

    const course_settings settings_;
    const std::string base_folder_;
    const bool skip_existing_;
    const std::function<void(std::size_t ended)> on_track_ended_;
    std::vector<std::string> listed_titles_;
    name_rules track_names_;
    // Whether a track file is made before its body comes, or only with it.
    missing_track_file new_track_files_ = missing_track_file::create;
    // A track file name -> the name of the first track listed with a name
    // the course folder's file system takes for the same file, where that
    // system is blind to letter case; only names that differ from it.
    std::unordered_map<std::string, std::string> first_spellings_;
    std::atomic<std::size_t> ended_count_{0};
    std::atomic<std::size_t> in_flight_count_{0};
    std::atomic<std::uint64_t> bytes_received_{0};
    std::atomic<std::size_t> skipped_count_{0};
    // The names of the track files that held data as the run started; filled
    // only when skip_existing is set, before any track starts.
    std::unordered_set<std::string> files_with_data_;
    mutable std::mutex failures_mutex_;
    std::vector<track_failure> failures_;
    // The tracks of failures_, in the same order, for a retry.
    std::vector<track> failed_tracks_;
    std::atomic<bool> stopped_{false};
    // What wakes the transfers under way (an eventfd), for a stop to wake
    // them; -1 while none are.
    std::mutex loop_mutex_;
    int transfers_wake_fd_ = -1;
};
