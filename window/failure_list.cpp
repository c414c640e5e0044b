// SPDX-License-Identifier: MIT
#include "failure_list.h"

#include "engine/status_texts.h"
#include "engine/course/track.h"

#include <QStringList>

namespace {
constexpr std::size_t k_max_listed = 20;
}

QString make_failure_list(const std::vector<track_failure>& failures)
{
    QStringList lines;
    for (std::size_t i = 0; i < failures.size() && i < k_max_listed; ++i)
        lines << QString::fromStdString(make_failed_track_line(failures[i]));
    if (failures.size() > k_max_listed)
        lines << QStringLiteral("…");
    return lines.join(QLatin1Char('\n'));
}
