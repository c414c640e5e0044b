// SPDX-License-Identifier: MIT
#include "fetch_settings.h"

#include "engine/course/course_settings.h"

#include <QSettings>

#include <algorithm>

namespace {

const QString k_cookie_file_key = QStringLiteral("cookie_file");
const QString k_rate_key = QStringLiteral("limit_rate_kib");
const QString k_tracks_key = QStringLiteral("tracks_at_once");

} // namespace

fetch_settings within_ranges(fetch_settings wanted)
{
    wanted.kib_per_second = std::clamp(wanted.kib_per_second, 0, k_most_kib_per_second);
    wanted.tracks_at_once = std::clamp(wanted.tracks_at_once, 1, k_most_tracks_at_once);
    return wanted;
}

fetch_settings remembered_fetch_settings()
{
    const QSettings settings;
    const fetch_settings defaults;
    return within_ranges({settings.value(k_cookie_file_key).toString(),
                          settings.value(k_rate_key, defaults.kib_per_second).toInt(),
                          settings.value(k_tracks_key, defaults.tracks_at_once).toInt()});
}

void remember_fetch_settings(const fetch_settings& settings)
{
    QSettings remembered;
    remembered.setValue(k_cookie_file_key, settings.cookie_file);
    remembered.setValue(k_rate_key, settings.kib_per_second);
    remembered.setValue(k_tracks_key, settings.tracks_at_once);
}

void apply_fetch_settings(const fetch_settings& settings, course_settings& fetching)
{
    fetching.cookie_file = settings.cookie_file.toStdString();
    fetching.max_receive_bytes_per_second = static_cast<std::uint64_t>(settings.kib_per_second) * 1024;
    fetching.tracks_at_once = static_cast<std::size_t>(settings.tracks_at_once);
}
