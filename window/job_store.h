// SPDX-License-Identifier: MIT
#pragma once

#include "job_list.h"

#include <QString>

#include <vector>

// The job list kept between runs of the program, as a small JSON file in the
// program's data folder: each row's address (without any password it holds),
// title, folders, options, state, counts and failed tracks. A row whose run was under way (or queued) when
// the list was written comes back stopped: what its files hold is judged
// again when it goes on. GUI thread only.

// Where the list is kept: jobs.json in QStandardPaths::AppDataLocation.
QString job_store_path();

// What a start finds of the kept list.
struct kept_rows {
    std::vector<job_row> rows;
    // Where a list that could not be read was moved, so nothing is lost and
    // the next write does not fail on it; empty when it was read or absent.
    QString set_aside;
};

// Reads the list at `path`: none when there is no file; a file that cannot
// be read whole (cut short, garbage, not the list) is moved aside and reads
// as none. Never throws.
kept_rows read_kept_rows(const QString& path);

// Writes `rows` to `path` through a file written aside and renamed over the
// old one, so a stop, a crash or a full disk leaves the old list or the new
// one whole; readable by its owner alone, as addresses may hold user names.
// Returns false when it could not be written.
bool write_kept_rows(const QString& path, const std::vector<job_row>& rows);
