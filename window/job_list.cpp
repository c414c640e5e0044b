// SPDX-License-Identifier: MIT
#include "job_list.h"

#include "engine/jobs/download_job.h"
#include "failure_list.h"
#include "status_texts.h"
#include "visible_text.h"

#include "engine/net/address_resolution.h"

#include <QFileInfo>

#include <algorithm>
#include <optional>
#include <utility>

int job_list::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant job_list::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const job_row& row = rows_[static_cast<std::size_t>(index.row())];
    const QString title = make_visible_text(row.title.isEmpty() ? row.shown_address : row.title);
    switch (role) {
    case Qt::DisplayRole:
        return title;
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
        return details(row);
    case Qt::AccessibleTextRole:
        // What a screen reader says of the row: whose it is and how it stands.
        return title + QLatin1Char('\n') + status_text(row);
    case status_role:
        return status_text(row);
    case ended_role:
        return static_cast<qulonglong>(row.ended);
    case track_count_role:
        return static_cast<qulonglong>(row.track_count);
    case saved_role:
        return static_cast<qulonglong>(row.ended > row.failed ? row.ended - row.failed : 0);
    case failed_role:
        return static_cast<qulonglong>(row.failed);
    case flash_role:
        return row.flashing;
    case state_role:
        return static_cast<int>(row.state);
    case bytes_role:
        return row.state == job_state::downloading ? QVariant(static_cast<qulonglong>(row.speed.bytes_received))
                                                   : QVariant();
    case rate_role:
        return row.state == job_state::downloading ? QVariant(row.speed.bytes_per_second) : QVariant();
    case time_left_role:
        return row.state == job_state::downloading && row.speed.seconds_left >= 0 ? QVariant(row.speed.seconds_left)
                                                                                    : QVariant();
    case speed_text_role:
        return speed_text(row);
    default:
        return {};
    }
}

int job_list::add(const QString& address, std::shared_ptr<download_job> job, job_state state)
{
    const int row_number = rowCount();
    beginInsertRows({}, row_number, row_number);
    job_row row;
    row.id = next_id_++;
    row.address = address;
    row.shown_address = QString::fromStdString(without_password(address.toStdString()));
    row.job = std::move(job);
    row.state = state;
    rows_.push_back(std::move(row));
    endInsertRows();
    emit kept_changed();
    return rows_.back().id;
}

void job_list::restore(std::vector<job_row> rows)
{
    beginResetModel();
    rows_ = std::move(rows);
    for (job_row& row : rows_) {
        row.id = next_id_++;
        row.shown_address = QString::fromStdString(without_password(row.address.toStdString()));
    }
    endResetModel();
}

// The pointer leads into rows_, so it must not be kept across add() or remove_ended(), which may
// move or erase rows.
const job_row* job_list::find(int id) const
{
    const auto found = std::find_if(rows_.begin(), rows_.end(), [id](const job_row& row) { return row.id == id; });
    return found == rows_.end() ? nullptr : &*found;
}

QModelIndex job_list::index_of(int id) const
{
    const job_row* row = find(id);
    // The rows lie side by side in the vector, so the distance from the first one is the row
    // number.
    return row ? index(static_cast<int>(row - rows_.data())) : QModelIndex();
}

const job_row& job_list::row_at(const QModelIndex& index) const
{
    // An invalid index has row -1, which becomes a huge unsigned number, and at() throws.
    return rows_.at(static_cast<std::size_t>(index.row()));
}

void job_list::change(int id, const std::function<void(job_row&)>& edit)
{
    const QModelIndex index = index_of(id);
    if (!index.isValid())
        return;
    edit(rows_[static_cast<std::size_t>(index.row())]);
    emit dataChanged(index, index);
    emit kept_changed();
}

bool job_list::refresh_progress()
{
    bool running = false;
    for (job_row& row : rows_) {
        running = running || is_running(row);
        if (row.state != job_state::downloading || !row.job)
            continue;
        const std::optional<job_progress> now = row.job->progress();
        if (!now)
            continue;
        const bool moved = now->ended != row.ended || now->failed != row.failed || now->retrying != row.retrying
                           || now->bytes_received != row.speed.bytes_received;
        row.ended = now->ended;
        row.failed = now->failed;
        row.retrying = now->retrying;
        row.run_skipped = now->skipped;
        // Taken at every look, so a stall shows as a falling rate.
        const double rate = row.speed.meter.add(rate_meter::clock::now(), now->bytes_received);
        const std::optional<double> left = estimate_seconds_left(*now, rate);
        if (!moved && rate == row.speed.bytes_per_second)
            continue;
        row.speed.bytes_received = now->bytes_received;
        row.speed.bytes_per_second = rate;
        row.speed.seconds_left = left.value_or(-1);
        const QModelIndex changed = index(static_cast<int>(&row - rows_.data()));
        emit dataChanged(changed, changed);
    }
    return running;
}

int job_list::running_count() const
{
    return static_cast<int>(std::count_if(rows_.begin(), rows_.end(), [](const job_row& row) { return is_running(row); }));
}

int job_list::first_waiting() const
{
    const auto found = std::find_if(rows_.begin(), rows_.end(), [](const job_row& row) { return row.state == job_state::queued; });
    return found == rows_.end() ? 0 : found->id;
}

int job_list::running_job_of(const QString& address) const
{
    const std::string page = same_page_key(address.toStdString());
    for (const job_row& row : rows_)
        if (is_active(row) && same_page_key(row.address.toStdString()) == page)
            return row.id;
    return 0;
}

int job_list::running_job_in(const QString& course_folder) const
{
    for (const job_row& row : rows_)
        if (is_running(row) && row.course_folder == course_folder)
            return row.id;
    return 0;
}

void job_list::remove(int id)
{
    const QModelIndex index = index_of(id);
    if (index.isValid() && !is_active(row_at(index)))
        remove_unstarted(id);
}

void job_list::remove_unstarted(int id)
{
    const QModelIndex index = index_of(id);
    if (!index.isValid())
        return;
    beginRemoveRows({}, index.row(), index.row());
    rows_.erase(rows_.begin() + index.row());
    endRemoveRows();
    emit kept_changed();
}

void job_list::remove_ended()
{
    // From the bottom, so the rows still to look at keep their numbers.
    for (int i = rowCount() - 1; i >= 0; --i) {
        if (is_active(rows_[static_cast<std::size_t>(i)]))
            continue;
        beginRemoveRows({}, i, i);
        rows_.erase(rows_.begin() + i);
        endRemoveRows();
    }
    emit kept_changed();
}

bool job_list::has_ended_rows() const
{
    return std::any_of(rows_.begin(), rows_.end(), [](const job_row& row) { return !is_active(row); });
}

bool job_list::is_running(const job_row& row)
{
    return row.state == job_state::reading || row.state == job_state::downloading;
}

void job_list::count_saved(job_row& row, std::size_t ended, std::size_t failed, std::size_t skipped)
{
    const std::size_t not_saved = failed + skipped;
    const std::size_t fetched = ended > not_saved ? ended - not_saved : 0;
    row.skipped = row.goes_on ? std::min(skipped, row.there_before) : skipped;
    row.saved = fetched + (skipped - row.skipped);
}

bool job_list::is_active(const job_row& row)
{
    return is_running(row) || row.state == job_state::queued;
}

QString job_list::speed_text(const job_row& row)
{
    if (row.state != job_state::downloading)
        return {};
    QString text = QString::fromStdString(format_bytes(static_cast<double>(row.speed.bytes_received))) + QStringLiteral("  ")
                   + QString::fromStdString(format_bytes(row.speed.bytes_per_second)) + QStringLiteral("/s");
    if (row.speed.seconds_left >= 0)
        text += QStringLiteral("  ") + make_time_left_text(row.speed.seconds_left);
    return text;
}

QString job_list::status_text(const job_row& row)
{
    switch (row.state) {
    case job_state::reading:
        return make_reading_text();
    case job_state::downloading: {
        QString text = make_count_text(row.track_count) + QStringLiteral("  %1/%2").arg(row.ended).arg(row.track_count);
        // A counter standing still for long is not the only sign of a server
        // that fails for a while.
        if (row.retrying != 0)
            text += QStringLiteral("  ") + make_retrying_text(row.retrying);
        return text;
    }
    case job_state::done:
        return row.nothing_saved ? make_nothing_saved_text(row.failures.size())
                                 : make_done_text(row.failures.size(), row.skipped);
    case job_state::failed:
        return make_failure_text() + QStringLiteral("：") + row.reason;
    case job_state::stopped:
        return make_stopped_text(row.saved, row.track_count, row.skipped);
    case job_state::queued:
        return make_queued_text();
    }
    return {};
}

// Where the files went, and which tracks are not among them.
QString job_list::details(const job_row& row)
{
    if (row.state == job_state::failed)
        return row.reason;
    if (row.folder.isEmpty())
        return make_visible_text(row.shown_address);
    // An empty folder is no place the course was saved to, and a folder
    // removed meanwhile holds none of the files a row would claim.
    QString text = row.nothing_saved          ? make_nothing_saved_line_text()
                   : QFileInfo::exists(row.folder) ? make_folder_text(row.folder)
                                                   : QString::fromStdString(make_folder_gone_line(row.folder.toStdString()));
    if (!row.failures.empty())
        text += QLatin1Char('\n') + make_failure_list(row.failures);
    return text;
}
