#pragma once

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
