#pragma once

#include "visible_text.h"

#include "engine/status_texts.h"

#include <QString>

#include <cstddef>

inline QString make_count_text(std::size_t track_count)
{
    return QString::fromStdString(make_count_status(track_count));
}

inline QString make_done_text(std::size_t num_failed)
{
    return QString::fromStdString(make_done_status(num_failed));
}

inline QString make_failure_text()
{
    return QString::fromStdString(make_failure_status());
}

// The tooltip's first line after a download: the course folder's full path,
// any control character in it shown as an escape.
inline QString make_folder_line(const QString& folder)
{
    return QStringLiteral("已保存到：") + make_visible_text(folder);
}
