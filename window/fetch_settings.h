// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <cstdint>

struct course_settings;

// How the window's jobs fetch a course, as the 设置… dialog sets them and a
// row keeps them: a job takes those of the moment it starts.
struct fetch_settings {
    // A cookies file exported from a browser (Netscape format), by its path
    // alone: its cookies are secrets and stay in it. Empty for none.
    QString cookie_file;
    // The most the whole course receives a second, in KiB; 0 for no limit.
    int kib_per_second = 0;
    // Tracks in flight at once.
    int tracks_at_once = 10;

    bool operator==(const fetch_settings&) const = default;
};

inline constexpr int k_most_tracks_at_once = 10;
// 1 GiB/s, far past any link the program meets.
inline constexpr int k_most_kib_per_second = 1 << 20;

// `wanted` with each figure brought into its range, for values read from a
// file that may have been edited by hand.
fetch_settings within_ranges(fetch_settings wanted);

// The settings as last remembered (QSettings), the defaults at the first start.
fetch_settings remembered_fetch_settings();

// Remembers `settings` for the next start, in the same place as the save folder.
void remember_fetch_settings(const fetch_settings& settings);

// Sets the fields of `fetching` that `settings` chooses.
void apply_fetch_settings(const fetch_settings& settings, course_settings& fetching);
