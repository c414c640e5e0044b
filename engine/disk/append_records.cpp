// SPDX-License-Identifier: MIT
#include "engine/disk/append_records.h"

#include "engine/disk/body_file_names.h"
#include "engine/disk/file_ops.h"
#include "engine/disk/name_hash.h"
#include "engine/disk/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>

namespace {

constexpr std::string_view k_record_prefix = ".append-";

// Longer than any record: the track's name is at most a file name long.
constexpr std::size_t k_record_max_bytes = 1024;

// A record is named from a hash of the track's file name: the name always
// fits where the track's own name fits, however long that is. The record's
// content names the track file, so a hash shared by two names is noticed.
std::string record_name(std::string_view track_name)
{
    return std::string(k_record_prefix) + hex_name_hash(track_name);
}

struct append_record {
    off_t old_size = 0;
    std::string track_name;
};

// A record is named only once its content is complete and on disk, so one
// that exists but does not read as a record is none of the program's.
std::optional<append_record> read_record(const std::string& path)
{
    const std::string content = read_file_start(path, k_record_max_bytes);
    const char* const end = content.data() + content.size();
    append_record record;
    const auto [after_size, error] = std::from_chars(content.data(), end, record.old_size);
    if (error != std::errc() || after_size == end || *after_size != '\n' || record.old_size < 0)
        return std::nullopt;
    record.track_name.assign(after_size + 1, end);
    return record;
}

} // namespace

void write_append_record(const std::string& folder, std::string_view track_name, off_t old_size)
{
    std::string scratch_name;
    unique_fd fd = create_scratch_file(folder, make_body_file_name(), scratch_name);
    const std::string content = std::to_string(old_size) + "\n" + std::string(track_name);
    write_all(fd.get(), content.data(), content.size(), 0);
    sync_file(fd.get(), "a recovery record");
    const std::string path = path_in(folder, record_name(track_name));
    link_scratch_file(fd.get(), scratch_name, path);
    try {
        sync_folder(folder);
    } catch (...) {
        // No append follows that the record could be for.
        ::unlink(path.c_str());
        throw;
    }
}

void remove_append_record(const std::string& folder, std::string_view track_name)
{
    ::unlink(path_in(folder, record_name(track_name)).c_str());
}

void cut_back_unfinished_append(const std::string& folder, std::string_view track_name, int track_fd)
{
    const std::string path = path_in(folder, record_name(track_name));
    const auto record = read_record(path);
    if (!record || record->track_name != track_name)
        return;
    const struct stat file = stat_open_file(track_fd, std::string(track_name));
    if (file.st_size > record->old_size && ::ftruncate(track_fd, record->old_size) != 0)
        throw_disk_error(disk_action::write_file, "cannot cut back " + std::string(track_name));
    ::unlink(path.c_str());
}

bool is_append_record_name(std::string_view name)
{
    return name.starts_with(k_record_prefix);
}

void tidy_append_record(const std::string& folder, const std::string& name)
{
    const std::string path = path_in(folder, name);
    const auto record = read_record(path);
    if (!record || record_name(record->track_name) != name)
        return;
    const std::string track_path = path_in(folder, record->track_name);
    constexpr int k_flags = O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
    unique_fd track_fd(::open(track_path.c_str(), k_flags));
    if (track_fd && !lock_named_file(track_path, track_fd, k_flags))
        track_fd.reset();
    if (!track_fd) {
        // The track file is gone, and with it what the record was for.
        if (errno == ENOENT)
            ::unlink(path.c_str());
        return;
    }
    cut_back_unfinished_append(folder, record->track_name, track_fd.get());
}
