#pragma once

#include "engine/disk/disk_names.h"
#include "engine/disk/track_placement.h"
#include "engine/net/http.h"
#include "engine/net/retry_policy.h"
#include "engine/track.h"
#include "engine/track_queue.h"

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

// How a course is fetched; the defaults are what the program uses.
struct course_settings {
    http_settings http;
    retry_settings retries;
    // Course pages and track scripts are text; real ones stay well under
    // 1 MB. The cap also bounds what reading a page can hold: a few times
    // the page's size.
    std::uint64_t max_text_bytes = 8ull << 20;
    // Well above any real audio track, low enough that an endless answer ends.
    std::uint64_t max_track_bytes = 4ull << 30;
};

// One course: constructing it reads the course page and the track script
// (throwing fetch_error or read_error if either cannot be read, or if the
// script lists no track), so an object that exists holds at least one track
// in its queue. `run` then downloads them.
//
// Fields other than the queue and `folder` are only read once the object
// exists.
class course {
public:
    explicit course(std::string page_address, course_settings settings = {});

    // Creates the course folder, downloads every track, ten at a time, in
    // the calling thread (large bodies are written out on one helper thread,
    // or here where none can start), and returns once every track has ended,
    // whether or not it was saved. Throws disk_error when the folder cannot
    // be made, and with skip_existing set when the folder cannot be read.
    void run();

    // Downloads again, into their files, only the tracks that failed in the
    // last `run` or `retry_failed`, as `run` does; their failures are
    // forgotten first and the ended count goes back by as many, so progress
    // goes on towards track_count. Call only once the previous run has
    // returned and the course was not stopped.
    void retry_failed();

    // Safe to call from any thread, before or during `run`: no further track
    // starts, the transfers under way and the waits between tries end at
    // once (counted neither as ended nor as failed), and bodies received
    // whole and being placed finish; `run` then returns. Never undone.
    void stop();
    bool stopped() const { return stopped_; }

    // Creates the course folder under base_folder unless something already
    // stands there, its name cut to what the file system takes; sets folder.
    void make_folder();

    // Where the course folder is made, created if missing; the working
    // directory when empty. Set it before `run`.
    std::string base_folder;

    // Called on the thread running `run`, or on its helper for a large body,
    // after each track has ended, with the number of
    // tracks of this course ended so far. Set it before `run`.
    std::function<void(std::size_t ended)> on_track_ended;

    // Whether a track whose file already holds data is left as it is instead
    // of being fetched again. Set it before `run`. Which files hold data is
    // judged once, as the run starts and before any body of it is placed, so
    // tracks that share one file all land in it the first time and are all
    // skipped the next. A skipped track counts as ended, not as failed.
    bool skip_existing = false;

    // How far `run` has got, for a progress display; safe to read from any
    // thread while it works. Bytes count the decoded bodies received so far,
    // including those of tracks that fail later.
    std::size_t ended_count() const { return ended_count_; }
    std::size_t in_flight_count() const { return in_flight_count_; }
    std::uint64_t bytes_received() const { return bytes_received_; }
    // Tracks left as they were because their files held data (skip_existing).
    std::size_t skipped_count() const { return skipped_count_; }

    // The tracks that were not saved, in the order they ended. Safe to call
    // from any thread, also while `run` is under way.
    std::vector<track_failure> failures() const;

    const std::string page_address;
    const header_set page_headers;
    const header_set download_headers;
    std::string title;
    // Resolved against the address the page came from, as are the track
    // addresses in the queue against the script's; absolute ones as written.
    std::string script_address;
    track_queue tracks;
    std::string folder;
    std::size_t track_count = 0;

private:
    void read_page(http_client& client);
    void read_script(http_client& client);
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
