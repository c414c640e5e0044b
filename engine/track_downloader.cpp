/*
 * Saves a queue of tracks into one folder with ten worker threads. run makes the folder, starts
 * the workers and blocks until the queue counts each track as ended. A worker takes tracks until
 * it finds the queue empty and then leaves, so tracks have to be queued before run. Failures are
 * gathered under failures_mutex_ and do not stop the other tracks.
 */
#include "disk_names.h"
#include "download_address.h"
#include "errors.h"
#include "get_url_js.h"
#include "track_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

constexpr int k_worker_count = 10;

} // namespace

std::string get_url_js::make_url_save(std::string_view url)
{
    // The leading :: picks the free function; without it the method would call itself without end.
    return ::make_url_save(url);
}

void get_url_js::make_dirs()
{
    const std::string name = make_name_component(title);
    if (name.empty() || name.find('\0') != std::string::npos)
        throw disk_error("page title cannot name a folder", "无法创建文件夹");
    const std::string path = std::filesystem::current_path().string() + "/" + name;

    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        // Something is already there: use it if it is a folder, create nothing either way.
        struct stat target {};
        // lstat also sees a dangling link, which stat then fails on; a link to a folder is
        // accepted.
        if (::stat(path.c_str(), &target) != 0 || !S_ISDIR(target.st_mode))
            throw disk_error(path + " exists and is not a folder", "无法创建文件夹");
    } else {
        std::error_code error;
        // Another job creating the folder in between makes this one fail, as
        // any other failure to create it would.
        if (!std::filesystem::create_directories(path, error))
            throw disk_error("cannot create " + path + ": " + (error ? error.message() : "it came to exist"),
                             "无法创建文件夹");
    }
    // Set before the workers start, so they can read it without a lock.
    music_path = path;
}

void get_url_js::run()
{
    make_dirs();
    // The threads are detached, so each holds a shared_ptr that keeps the object alive even after
    // run has returned.
    for (int i = 0; i < k_worker_count; ++i)
        std::thread([course = shared_from_this()] { course->save_music(); }).detach();
    music_list_url_name.wait_all();
}

void get_url_js::save_music()
{
    std::unique_ptr<http_client> client;
    while (auto item = music_list_url_name.try_take()) {
        try {
            // Created inside the try, so a failure to set up the client counts against the track
            // in hand; later tracks reuse it.
            if (!client)
                client = std::make_unique<http_client>(settings_);
            save_one_track(*client, *item);
        } catch (const track_error& failure) {
            note_failure(*item, failure.reason());
        } catch (...) {
            // An exception leaving a thread's function would end the whole process.
            note_failure(*item, "下载失败");
        }
        const std::size_t ended = ++num_ended_;
        if (on_track_ended)
            on_track_ended(ended);
        // Comes last, so wait_all cannot return before this track's failure is noted and
        // on_track_ended has returned.
        music_list_url_name.mark_ended();
    }
}

void get_url_js::save_one_track(http_client& client, const track& item)
{
    const std::string file_path = music_path + "/" + make_track_file_name(item.title);
    const std::string download_address = make_url_save(item.address);
    unique_fd track_fd = open_track_file(file_path);
    body_spool body(music_path);
    client.get(download_address, save_headers, settings_.max_track_bytes,
               [&body](std::string_view piece) { body.write(piece); });
    // Not reached when get throws, so a failed transfer adds no bytes to the track file.
    body.append_to(track_fd.get(), file_path);
}

void get_url_js::note_failure(const track& item, std::string reason)
{
    std::lock_guard lock(failures_mutex_);
    failures_.push_back({make_track_file_name(item.title), std::move(reason)});
}

std::vector<track_failure> get_url_js::failures() const
{
    // Returns a copy made under the lock, so the caller's list stays unchanged while workers add
    // more.
    std::lock_guard lock(failures_mutex_);
    return failures_;
}
