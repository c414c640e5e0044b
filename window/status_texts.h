#pragma once

#include "engine/status_texts.h"

#include <QString>

#include <cstddef>
#include <cstdint>

inline QString make_count_text(std::size_t track_count)
{
    return QString::fromStdString(make_count_status(track_count));
}

inline QString make_done_text(std::size_t num_failed, std::size_t num_skipped = 0)
{
    return QString::fromStdString(make_done_status(num_failed, num_skipped));
}

// A job that ended with not one track saved.
inline QString make_nothing_saved_text(std::size_t num_failed)
{
    return QString::fromStdString(make_nothing_saved_status(num_failed));
}

// Added to a downloading row's status while tracks wait to be tried again.
inline QString make_retrying_text(std::size_t num_retrying)
{
    return QString::fromStdString(make_retrying_status(num_retrying));
}

inline QString make_failure_text()
{
    return QString::fromStdString(make_failure_status());
}

// Shown from the press until the course page has been read.
inline QString make_reading_text()
{
    return QString::fromStdString(make_reading_status());
}

// A start of a course whose job is still reading or downloading.
inline QString make_already_running_text()
{
    return QString::fromStdString(make_already_running_status());
}

// A job the user stopped: the tracks saved out of the course's, and those
// left as they were because their files held data; "已停止" alone for one
// stopped before its course was read.
inline QString make_stopped_text(std::size_t saved, std::size_t track_count, std::size_t skipped)
{
    return QString::fromStdString(track_count == 0 ? make_stopped_status()
                                                   : make_stopped_status(saved, track_count, skipped));
}

// The first line of a finished job's tooltip: "已保存到：<folder>".
inline QString make_folder_text(const QString& folder)
{
    return QString::fromStdString(make_folder_line(folder.toStdString()));
}

// Said on standard error by a copy of the program started while another
// runs, before it ends: "已在运行" and, when the running one came to the
// front, "，已切换到它的窗口".
inline QString make_already_open_text(bool handed_over)
{
    return QStringLiteral("Varnelto音频下载器已在运行") + (handed_over ? QStringLiteral("，已切换到它的窗口") : QString());
}

// In place of the folder line when a job saved no track.
inline QString make_nothing_saved_line_text()
{
    return QString::fromStdString(make_nothing_saved_line());
}

// A row waiting for fewer courses to download at once.
inline QString make_queued_text()
{
    return QStringLiteral("排队中");
}

// The time left on a downloading row: "剩余 2:05".
inline QString make_time_left_text(double seconds)
{
    return QString::fromStdString(make_time_left_status(static_cast<std::uint64_t>(seconds + 0.5)));
}

// In the status line at a start whose kept list could not be read; its
// tooltip says where the unreadable file went ("已移到：<file>").
inline QString make_list_unreadable_text()
{
    return QStringLiteral("上次的下载列表无法读取，已清空");
}

inline QString make_moved_to_text(const QString& file)
{
    return QStringLiteral("已移到：") + file;
}
