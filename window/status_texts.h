// SPDX-License-Identifier: MIT
#pragma once

#include "visible_text.h"

#include "engine/course/track.h"
#include "engine/failure_kind.h"
#include "engine/status_texts.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

// `reason` as the window says it: where a login may be what is missing
// (HTTP 401 or 403, a script that lists no track), it says where the window
// takes the cookies: "HTTP 403（可能需要登录：可在“设置…”里选择从浏览器导出的Cookie文件）".
inline std::string with_window_login_hint(std::string reason)
{
    return with_login_hint(std::move(reason), "可在“设置…”里选择从浏览器导出的Cookie文件");
}

// Why a job failed, as its row, its tooltip and the status line say it: the
// login hint where it fits, and a cookies file that could not be used named
// by its path, so the user knows which setting to change ("无法读取Cookie文件：<file>").
inline QString make_job_failure_reason(const std::string& reason, const QString& cookie_file)
{
    if (reason == describe_failure(failure_kind::cookie_file_unreadable)
        || reason == describe_failure(failure_kind::cookie_file_empty))
        return QString::fromStdString(reason) + QStringLiteral("：") + make_visible_text(cookie_file);
    return QString::fromStdString(with_window_login_hint(reason));
}

// Failed tracks as the window lists them, each reason with the login hint where it fits.
inline std::vector<track_failure> with_window_login_hints(std::vector<track_failure> failures)
{
    for (track_failure& failure : failures)
        failure.reason = with_window_login_hint(std::move(failure.reason));
    return failures;
}
