// SPDX-License-Identifier: MIT
#pragma once

#include "fetch_settings.h"

#include "engine/course/track.h"
#include "engine/jobs/progress_figures.h"

#include <QAbstractListModel>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class download_job;

// queued: waiting, in row order, for fewer courses to download at once.
enum class job_state { reading, downloading, done, failed, stopped, queued };

// What a row waits to do once its turn comes.
enum class queued_work {
    // Read the course and download every track.
    start,
    // Download the tracks whose files hold no data: the rest of a stopped run.
    go_on,
    // Download again the tracks that failed.
    retry,
};

// The options a row's job was started with, kept with the row so that 继续
// and a retry write the files as its first run did, whatever the boxes say now.
struct row_options {
    // Where course folders go, as chosen at the start.
    QString base_folder;
    bool skip_existing = false;
    bool number_tracks = false;
    bool write_playlist = false;
    bool tag_tracks = false;
    // The cookies file (its path), the rate limit and the tracks at once.
    fetch_settings fetching;
};

// How fast a row's download goes: for its second line.
struct row_speed {
    std::uint64_t bytes_received = 0;
    double bytes_per_second = 0;
    // Negative while it cannot be guessed.
    double seconds_left = -1;
    rate_meter meter;
};

// One download job as its row shows it.
struct job_row {
    int id = 0;
    // As entered, without the blanks around it.
    QString address;
    // The address as the row shows it: without its password.
    QString shown_address;
    // The page's title, once it has been read.
    QString title;
    job_state state = job_state::reading;
    std::size_t track_count = 0;
    std::size_t ended = 0;
    // Of those ended, the tracks not saved.
    std::size_t failed = 0;
    // Tracks waiting, between tries, to be tried again.
    std::size_t retrying = 0;
    std::size_t skipped = 0;
    // Tracks whose bodies the row's runs put into their files, once one has ended.
    std::size_t saved = 0;
    // The run under way goes on from an earlier one (继续): the tracks its
    // files show are there count as saved by the row, all but the ones that
    // were there before the row's first run.
    bool goes_on = false;
    std::size_t there_before = 0;
    // Of the run under way, the tracks left as they were, so far.
    std::size_t run_skipped = 0;
    row_options options;
    // While queued: what the row will do, and its state until then.
    queued_work waiting_work = queued_work::start;
    job_state state_before_queue = job_state::stopped;
    row_speed speed;
    // In course order.
    std::vector<track_failure> failures;
    // The job ended having saved no track, and none was there already.
    bool nothing_saved = false;
    // Why the course could not be read or its folder made.
    QString reason;
    // The course folder, once the download has made it.
    QString folder;
    // Where the course goes, once it has been read and while it downloads:
    // no other job of the window may write there meanwhile.
    QString course_folder;
    // Drawn highlighted while set, to point the user at the row.
    bool flashing = false;
    std::shared_ptr<download_job> job;
};

// The window's download jobs, one row each, oldest first. Rows stay after
// their job has ended until they are removed. Used on the GUI thread only.
class job_list : public QAbstractListModel {
    Q_OBJECT

public:
    enum role {
        // The row's status in the window's words.
        status_role = Qt::UserRole + 1,
        // Tracks ended and tracks in all.
        ended_role,
        track_count_role,
        // What the row's bar shows: tracks ended that are in their files
        // (saved, or there already), and tracks ended not saved.
        saved_role,
        failed_role,
        // Whether the row is being pointed out.
        flash_role,
        // The job's state, a job_state.
        state_role,
        // While it downloads: bytes received, bytes a second of late (a
        // double), seconds left (a double, nothing until it can be guessed),
        // and those three as the row's second line shows them.
        bytes_role,
        rate_role,
        time_left_role,
        speed_text_role,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Adds a row for a job that starts reading `address`, at the bottom, in
    // `state` (reading, or queued to start); returns its id.
    int add(const QString& address, std::shared_ptr<download_job> job, job_state state = job_state::reading);

    // Puts `rows`, as kept from an earlier run, in place of the list's.
    void restore(std::vector<job_row> rows);
    const std::vector<job_row>& rows() const { return rows_; }

    // The row of a job, or nothing once it has been removed.
    const job_row* find(int id) const;
    QModelIndex index_of(int id) const;
    const job_row& row_at(const QModelIndex& index) const;

    // Changes a job's row, if it is still there, and redraws it.
    void change(int id, const std::function<void(job_row&)>& edit);

    // Reads how far the job of each row still downloading has got, and
    // redraws the rows whose counts changed; returns whether any row still
    // reads or downloads.
    bool refresh_progress();

    // Rows reading or downloading, and the first queued row (0: none).
    int running_count() const;
    int first_waiting() const;

    // The id of the job still reading, downloading or waiting to, on the page
    // `address` names (however spelled: same_page_key), or 0.
    int running_job_of(const QString& address) const;

    // The id of the job still downloading into `course_folder`, or 0.
    int running_job_in(const QString& course_folder) const;

    // Removes the row of job `id` if its job has ended; a row still reading,
    // downloading or queued stays, as its job would go on unseen.
    void remove(int id);
    // Removes the row of a job that ended without starting anything, whatever
    // its state says.
    void remove_unstarted(int id);
    // Removes every row whose job has ended.
    void remove_ended();
    bool has_ended_rows() const;

    // What a row says of its job: its status, and under it the reason or the
    // folder (or that no track was saved) and the failed tracks.
    static QString status_text(const job_row& row);
    static QString details(const job_row& row);
    // Bytes received, the rate and the time left, while the row downloads.
    static QString speed_text(const job_row& row);
    // Reading or downloading.
    static bool is_running(const job_row& row);
    // Sets the row's saved and skipped counts from those of its run so far.
    static void count_saved(job_row& row, std::size_t ended, std::size_t failed, std::size_t skipped);
    // Running, or queued to.
    static bool is_active(const job_row& row);

signals:
    // A row was added, removed or changed in what the list keeps of it
    // between runs (not the progress of its download).
    void kept_changed();

private:
    std::vector<job_row> rows_;
    int next_id_ = 1;
};
