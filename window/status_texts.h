#pragma once

#include "visible_text.h"

#include <QString>

#include <cstddef>

inline QString make_count_text(std::size_t num_music)
{
    return QStringLiteral("正在下载，共%1个,请稍等").arg(num_music);
}

inline QString make_done_text(std::size_t num_failed)
{
    if (num_failed == 0)
        return QStringLiteral("下载完成");
    return QStringLiteral("下载完成，%1个失败").arg(num_failed);
}

inline QString make_failure_text()
{
    return QStringLiteral("请检查链接是否正确");
}

// The tooltip's first line after a download: the course folder's full path,
// any control character in it shown as an escape.
inline QString make_folder_line(const QString& folder)
{
    return QStringLiteral("已保存到：") + make_visible_text(folder);
}
