#include "engine/course.h"

#include "engine/course_page.h"
#include "engine/disk/disk_names.h"
#include "engine/disk/file_ops.h"
#include "engine/disk/track_file.h"
#include "engine/download_address.h"
#include "engine/errors.h"
#include "engine/header_sets.h"
#include "engine/net/address_resolution.h"
#include "engine/net/retrying_get.h"
#include "engine/track_script.h"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace {

constexpr int k_worker_count = 10;

// Thrown into a transfer of a stopped course to end it; never leaves the
// worker that receives it.
struct track_abandoned {};

} // namespace

course::course(std::string page_address, course_settings settings)
    : page_address(std::move(page_address)),
      page_headers(make_page_headers()),
      download_headers(make_download_headers(this->page_address)),
      settings_(std::move(settings))
{
    // Workers have clients of their own; the page connection ends with the reading.
    http_client page_client(settings_.http);
    read_page(page_client);
    read_script(page_client);
}

void course::read_page(http_client& client)
{
    course_page page = read_course_page(
        get_text_with_retries(client, settings_.retries, page_address, page_headers, settings_.max_text_bytes));
    // As a browser would: against the address the page came from, after redirects.
    script_address = resolve_address(client.final_address(), page.script_address);
    title = std::move(page.title);
}

void course::read_script(http_client& client)
{
    std::vector<track> listed = read_track_script(
        get_text_with_retries(client, settings_.retries, script_address, page_headers, settings_.max_text_bytes));
    const std::string& script_address = client.final_address();
    track_count = listed.size();
    for (auto& item : listed) {
        item.address = resolve_address(script_address, item.address);
        tracks.put(std::move(item));
    }
}

void course::make_folder()
{
    const std::string parent = base_folder.empty() ? std::filesystem::current_path().string() : base_folder;
    const std::string name = make_name_component(title, name_max_in(parent));
    if (name.empty() || name.find('\0') != std::string::npos)
        throw disk_error(failure_kind::cannot_create_folder, "page title cannot name a folder");
    const std::string path = parent + "/" + name;

    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        // Something is already there: use it if it is a folder, create nothing either way.
        struct stat target {};
        if (::stat(path.c_str(), &target) != 0 || !S_ISDIR(target.st_mode))
            throw disk_error(failure_kind::folder_name_taken, path + " exists and is not a folder");
    } else {
        std::error_code error;
        // Another job creating the folder in between makes this one fail, as
        // any other failure to create it would.
        if (!std::filesystem::create_directories(path, error))
            throw disk_error(
                error ? disk_failure(error.value(), disk_action::make_folder) : failure_kind::cannot_create_folder,
                "cannot create " + path + ": " + (error ? error.message() : "it came to exist"));
    }
    folder = path;
}

void course::run()
{
    if (stopped_)
        return;
    make_folder();
    tidy_course_folder(folder);
    if (skip_existing)
        note_files_with_data();
    // Joined on the way out, also when starting one fails: the started ones
    // finish the queue, and no worker outlives the object it uses.
    std::vector<std::jthread> workers;
    workers.reserve(k_worker_count);
    for (int i = 0; i < k_worker_count; ++i)
        workers.emplace_back([this] { save_queued_tracks(); });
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
}

void course::note_files_with_data()
{
    files_with_data_.clear();
    std::error_code error;
    for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
         entries.increment(error)) {
        // Through a symbolic link, as bodies are placed; only a file, since
        // anything else under a track's name makes its saving fail.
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

void course::save_queued_tracks()
{
    std::unique_ptr<http_client> client;
    const std::size_t name_max = name_max_in(folder);
    std::optional<track> item;
    while (!stopped_ && (item = tracks.try_take())) {
        const std::string file_name = make_track_file_name(item->title, name_max);
        if (files_with_data_.contains(file_name)) {
            ++skipped_count_;
            end_track();
            continue;
        }
        ++in_flight_count_;
        bool abandoned = false;
        try {
            if (!client)
                client = std::make_unique<http_client>(settings_.http);
            save_track(*client, *item, file_name);
        } catch (const track_abandoned&) {
            abandoned = true;
        } catch (const engine_error& failure) {
            note_failure(*item, file_name, failure.reason());
        } catch (...) {
            note_failure(*item, file_name, describe_failure(failure_kind::download_failed));
        }
        --in_flight_count_;
        if (abandoned)
            tracks.mark_ended();
        else
            end_track();
    }
}

void course::end_track()
{
    const std::size_t ended = ++ended_count_;
    if (on_track_ended)
        on_track_ended(ended);
    tracks.mark_ended();
}

void course::save_track(http_client& client, const track& item, const std::string& file_name)
{
    const std::string download_address = make_download_address(item.address);
    unique_fd track_fd = open_track_file(folder, file_name);
    body_spool body(folder);
    get_with_retries(client, settings_.retries, download_address, download_headers, settings_.max_track_bytes,
                     {[this, &body](std::string_view piece) {
                          if (stopped_)
                              throw track_abandoned{};
                          body.write(piece);
                          bytes_received_ += piece.size();
                      },
                      [&body] { body.restart(); }});
    body.place_into(file_name, std::move(track_fd));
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
