// SPDX-License-Identifier: MIT
// Bodies placed into track files in a temporary folder, with no server: first
// bodies into new files, bodies appended behind what a file holds, and the
// leftovers of a process stopped part-way cleared by the folder's tidy or by
// the next placement. Each runs on the test's own file system and on exFAT
// through exfat-fuse, which has no unnamed files, no hard links and no rename
// that refuses to replace.

#include "course_fixture.h"
#include "course_outcome.h"
#include "test_mounts.h"

#include "engine/disk/append_records.h"
#include "engine/disk/body_buffer.h"
#include "engine/disk/body_file_names.h"
#include "engine/disk/body_spool.h"
#include "engine/disk/file_ops.h"
#include "engine/disk/folder_tidy.h"
#include "engine/disk/track_placement.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// Held in memory until placed, and spooled to a file of its own; neither ends
// on a page boundary.
constexpr std::size_t k_small_body = body_buffer::k_capacity / 2 + 1;
constexpr std::size_t k_large_body = body_buffer::k_capacity * 4 + 4097;

// libcurl hands a body over in pieces of this size.
constexpr std::size_t k_piece = 16 << 10;

constexpr const char* k_track = "第1课.mp3";

// A course folder for one test: a temporary folder, or one on an exFAT stick
// mounted inside it.
class placement_folder {
public:
    explicit placement_folder(bool on_stick)
    {
        if (on_stick)
            stick_ = std::make_unique<disk_mount>(working_dir_.path() / "stick.img", working_dir_.path() / "stick",
                                                  64 << 20, exfat_fuse_format());
        fs::create_directory(path());
    }
    // Why the stick could not be mounted, or nothing.
    std::string failure() const { return stick_ && !stick_->mounted() ? stick_->failure() : ""; }
    fs::path path() const { return (stick_ ? working_dir_.path() / "stick" : working_dir_.path()) / "course"; }

private:
    temporary_working_dir working_dir_;
    std::unique_ptr<disk_mount> stick_;
};

// Places `body` into `name` in `folder` as a transfer does: the track file
// opened first, the body written in libcurl's pieces.
void place(const fs::path& folder, const std::string& name, const std::string& body,
           missing_track_file missing = missing_track_file::create)
{
    opened_track_file opened = open_track_file(folder.string(), name, missing);
    body_spool spool(folder.string());
    for (std::size_t at = 0; at < body.size(); at += k_piece)
        spool.write(std::string_view(body).substr(at, k_piece));
    spool.place_into(name, std::move(opened.fd));
}

void append_to_file(const fs::path& file, const std::string& bytes)
{
    std::ofstream(file, std::ios::binary | std::ios::app) << bytes;
}

// Runs `check` on the test's own file system, then on an exFAT stick where
// mounting is permitted.
template <class Check>
void on_both_file_systems(const Check& check)
{
    for (const bool on_stick : {false, true}) {
        SCOPED_TRACE(on_stick ? "on exFAT" : "on the test's own file system");
        if (on_stick && !can_mount_fuse()) {
            std::cout << "[  SKIPPED ] exFAT: mounting a FUSE file system needs root and /dev/fuse\n";
            continue;
        }
        check(on_stick);
    }
}

struct placement_case {
    const char* name;
    // What the track file holds before, or no file.
    std::optional<std::string> before;
    missing_track_file missing;
    std::size_t body_size;
};

const placement_case k_placements[] = {
    {"a first body made into its file when placed, from memory", std::nullopt, missing_track_file::make_when_placed,
     k_small_body},
    {"a first body made into its file when placed, from its own file", std::nullopt,
     missing_track_file::make_when_placed, k_large_body},
    {"a first body into the empty file opened for it, from memory", std::nullopt, missing_track_file::create,
     k_small_body},
    {"a first body into the empty file opened for it, from its own file", std::nullopt, missing_track_file::create,
     k_large_body},
    {"a body behind what the file holds, from memory", "earlier body", missing_track_file::create, k_small_body},
    {"a body behind what the file holds, from its own file", "earlier body", missing_track_file::create,
     k_large_body},
    {"a body behind what the file holds, opened when placed", "earlier body", missing_track_file::make_when_placed,
     k_small_body},
};

// Every placement leaves the track file holding what it held and the whole
// body behind it, and nothing else in the folder: no record, no body file.
TEST(track_placement, a_placed_body_follows_what_the_file_held_and_leaves_nothing_else)
{
    on_both_file_systems([](bool on_stick) {
        for (const auto& row : k_placements) {
            SCOPED_TRACE(row.name);
            placement_folder folder(on_stick);
            ASSERT_EQ(folder.failure(), "");
            if (row.before)
                std::ofstream(folder.path() / k_track, std::ios::binary) << *row.before;
            const std::string body = track_body(1, row.body_size);
            place(folder.path(), k_track, body, row.missing);
            EXPECT_TRUE(same_files(folder_files(folder.path()), {{k_track, row.before.value_or("") + body}}));
        }
    });
}

// What a process stopped part-way leaves, built through the functions that
// leave it, and what the folder holds once it is cleared.
struct leftover_case {
    const char* name;
    // Makes the leftovers in `folder`, where the track file holds "earlier body".
    void (*leave)(const fs::path& folder);
    // Whether the next placement rather than the tidy clears them.
    bool cleared_by_placing;
    std::map<std::string, std::string> after;
};

const std::string k_earlier = "earlier body";
const std::string k_next = track_body(2, k_small_body);

// The record of an append is written before the first byte goes behind the
// old content; a stop may come at any point after.
void stop_before_appending(const fs::path& folder)
{
    write_append_record(folder.string(), k_track, static_cast<off_t>(k_earlier.size()));
}

void stop_half_way_through_appending(const fs::path& folder)
{
    stop_before_appending(folder);
    append_to_file(folder / k_track, track_body(3, k_large_body).substr(0, k_large_body / 2));
}

void stop_half_way_then_lose_the_track_file(const fs::path& folder)
{
    stop_half_way_through_appending(folder);
    fs::remove(folder / k_track);
}

// A body file of a process that ended: its lock went with the process.
void leave_a_body_file(const fs::path& folder)
{
    std::string name;
    unique_fd body = create_scratch_file(folder.string(), make_body_file_name(), name);
    write_all(body.get(), "part of a body", 14, 0);
}

const leftover_case k_leftovers[] = {
    {"a record written, no byte appended: the tidy removes it", stop_before_appending, false, {{k_track, k_earlier}}},
    {"an append cut short: the tidy cuts it back", stop_half_way_through_appending, false, {{k_track, k_earlier}}},
    {"an append cut short: the next placement cuts it back before its own", stop_half_way_through_appending, true,
     {{k_track, k_earlier + k_next}}},
    {"an append cut short whose track file is gone: the tidy removes the record",
     stop_half_way_then_lose_the_track_file, false, {}},
    {"a body file of an ended process: the tidy removes it", leave_a_body_file, false, {{k_track, k_earlier}}},
};

TEST(track_placement, what_a_stopped_process_left_is_cleared_back_to_whole_bodies)
{
    on_both_file_systems([](bool on_stick) {
        for (const auto& row : k_leftovers) {
            SCOPED_TRACE(row.name);
            placement_folder folder(on_stick);
            ASSERT_EQ(folder.failure(), "");
            place(folder.path(), k_track, k_earlier);
            row.leave(folder.path());
            if (row.cleared_by_placing)
                place(folder.path(), k_track, k_next);
            else
                tidy_course_folder(folder.path().string());
            EXPECT_TRUE(same_files(folder_files(folder.path()), row.after));
        }
    });
}

// A body file still being written belongs to a running process, which holds
// its lock: the tidy leaves it. Only where the file system has no unnamed
// files does a body file have a name.
TEST(track_placement, the_tidy_leaves_a_body_file_that_is_still_being_written)
{
    on_both_file_systems([](bool on_stick) {
        placement_folder folder(on_stick);
        ASSERT_EQ(folder.failure(), "");
        place(folder.path(), k_track, k_earlier);
        std::string name;
        unique_fd body = create_scratch_file(folder.path().string(), make_body_file_name(), name);
        write_all(body.get(), "part of a body", 14, 0);
        const auto before = folder_files(folder.path());
        ASSERT_EQ(before.size(), on_stick ? 2u : 1u) << "a body file with a name only on exFAT";

        tidy_course_folder(folder.path().string());
        EXPECT_TRUE(same_files(folder_files(folder.path()), before));
    });
}

} // namespace
