// SPDX-License-Identifier: MIT
#include "job_store.h"

#include "engine/net/address_resolution.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <optional>

namespace {

// Turns job rows into a JSON list on disk and back. For writing, each row is settled by as_kept,
// made an object by to_json and put with the others under a format number. For reading, parse_rows
// passes each entry to from_json and takes the list whole or not at all: one refused row means the
// file is set aside. The keys are spelled out in both to_json and from_json, so a change to one
// needs the same change in the other.
constexpr int k_format = 1;

// Indexed by the numeric value of job_state in both directions, so the order here must follow the
// enum's. Renaming done, failed or stopped would make lists already written unreadable.
const char* const k_state_names[] = {"reading", "downloading", "done", "failed", "stopped", "queued"};

QString name_of(job_state state)
{
    return QString::fromLatin1(k_state_names[static_cast<int>(state)]);
}

// Gives nothing for an unknown name, including the empty one that a missing or non-text state
// reads as.
std::optional<job_state> state_named(const QString& name)
{
    for (int i = 0; i < static_cast<int>(std::size(k_state_names)); ++i)
        if (name == QLatin1String(k_state_names[i]))
            return static_cast<job_state>(i);
    return std::nullopt;
}

// A row as the next start shows it: one cut short is stopped, with the
// tracks its run had saved by then.
job_row as_kept(const job_row& row)
{
    job_row kept = row;
    if (row.state == job_state::queued) {
        // A row still waiting did nothing in this run, so its counts and failures stay as they
        // were.
        kept.state = row.state_before_queue;
    } else if (job_list::is_running(row)) {
        kept.state = job_state::stopped;
        job_list::count_saved(kept, row.ended, row.failed, row.run_skipped);
        // The number of failed tracks is not written but taken from this list on reading, so the
        // row comes back with none failed.
        kept.failures.clear();
    }
    return kept;
}

QJsonObject to_json(const job_row& shown)
{
    // Everything below has to read this settled copy: a running or queued state taken from `shown`
    // would be refused by from_json.
    const job_row row = as_kept(shown);
    QJsonArray failures;
    for (const track_failure& failure : row.failures)
        failures.append(QJsonObject{{"file", QString::fromStdString(failure.file_name)},
                                    {"reason", QString::fromStdString(failure.reason)}});
    return QJsonObject{
        // A password goes no further than memory: the row read back goes on
        // without it.
        {"address", QString::fromStdString(without_password(row.address.toStdString()))},
        {"title", row.title},
        {"state", name_of(row.state)},
        {"track_count", static_cast<qint64>(row.track_count)},
        {"ended", static_cast<qint64>(row.ended)},
        {"skipped", static_cast<qint64>(row.skipped)},
        {"saved", static_cast<qint64>(row.saved)},
        {"failures", failures},
        {"nothing_saved", row.nothing_saved},
        {"reason", row.reason},
        {"folder", row.folder},
        {"course_folder", row.course_folder},
        {"base_folder", row.options.base_folder},
        {"skip_existing", row.options.skip_existing},
        {"number_tracks", row.options.number_tracks},
        {"write_playlist", row.options.write_playlist},
        {"tag_tracks", row.options.tag_tracks},
        // The cookies file by its path: its cookies stay in it.
        {"cookie_file", row.options.fetching.cookie_file},
        {"limit_rate_kib", row.options.fetching.kib_per_second},
        {"tracks_at_once", row.options.fetching.tracks_at_once},
    };
}

// A missing key, text or a fraction reads as 0, and so does a negative number: -3 would otherwise
// wrap to a huge unsigned count.
std::size_t count_of(const QJsonObject& kept, const char* key)
{
    return static_cast<std::size_t>(std::max<qint64>(0, kept.value(QLatin1String(key)).toInteger()));
}

// A list written before these were kept has none: the defaults.
fetch_settings kept_fetch_settings(const QJsonObject& kept)
{
    const fetch_settings defaults;
    // The defaults also stand in for a value of the wrong type; within_ranges then has the last
    // word on numbers edited by hand.
    return within_ranges({kept.value("cookie_file").toString(),
                          kept.value("limit_rate_kib").toInt(defaults.kib_per_second),
                          kept.value("tracks_at_once").toInt(defaults.tracks_at_once)});
}

// Nothing when `kept` is not a row this program wrote.
std::optional<job_row> from_json(const QJsonValue& value)
{
    // A value that is no object gives an empty one here, so the lookups are harmless until the
    // check below refuses it.
    const QJsonObject kept = value.toObject();
    const std::optional<job_state> state = state_named(kept.value("state").toString());
    // Only ended rows are written (as_kept): a row under way was not.
    const bool ended = state && (*state == job_state::done || *state == job_state::failed || *state == job_state::stopped);
    // These keys decide whether the entry is a row at all. Others may be missing and then read as
    // empty text, zero, false or a default.
    if (!value.isObject() || !kept.value("address").isString() || !ended || !kept.value("failures").isArray())
        return std::nullopt;
    job_row row;
    // A list written before passwords were left out may hold one.
    row.address = QString::fromStdString(without_password(kept.value("address").toString().toStdString()));
    row.title = kept.value("title").toString();
    row.state = *state;
    row.track_count = count_of(kept, "track_count");
    row.ended = count_of(kept, "ended");
    row.skipped = count_of(kept, "skipped");
    row.saved = count_of(kept, "saved");
    for (const QJsonValue failure : kept.value("failures").toArray())
        row.failures.push_back({failure["file"].toString().toStdString(), failure["reason"].toString().toStdString()});
    // Counted rather than read, so number and list cannot disagree: three failures listed give 3.
    row.failed = row.failures.size();
    row.nothing_saved = kept.value("nothing_saved").toBool();
    row.reason = kept.value("reason").toString();
    row.folder = kept.value("folder").toString();
    row.course_folder = kept.value("course_folder").toString();
    row.options = {kept.value("base_folder").toString(), kept.value("skip_existing").toBool(),
                   kept.value("number_tracks").toBool(), kept.value("write_playlist").toBool(),
                   kept.value("tag_tracks").toBool(), kept_fetch_settings(kept)};
    return row;
}

std::optional<std::vector<job_row>> parse_rows(const QByteArray& bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    // Bytes cut short or not JSON give a null document, which is no object; a missing format reads
    // as 0 and is refused too.
    if (!document.isObject() || document.object().value("format").toInt() != k_format
        || !document.object().value("rows").isArray())
        return std::nullopt;
    std::vector<job_row> rows;
    for (const QJsonValue value : document.object().value("rows").toArray()) {
        std::optional<job_row> row = from_json(value);
        if (!row)
            return std::nullopt;
        rows.push_back(std::move(*row));
    }
    // An empty vector is a good list without rows, unlike the nullopt that gets a file set aside.
    return rows;
}

// Out of the way of the next write, over an earlier one set aside.
QString set_aside(const QString& path)
{
    const QString aside = path + QStringLiteral(".unreadable");
    // QFile::rename does not overwrite, so a file left from an earlier time would block the move.
    QFile::remove(aside);
    // When the move fails the file is still at `path`, and that is the place reported.
    return QFile::rename(path, aside) ? aside : path;
}

} // namespace

QString job_store_path()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/jobs.json");
}

kept_rows read_kept_rows(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    // Stays empty when the file cannot be opened, so that case is handled like unreadable content.
    std::optional<std::vector<job_row>> rows;
    if (file.open(QIODevice::ReadOnly))
        rows = parse_rows(file.readAll());
    file.close();
    if (!rows)
        return {{}, set_aside(path)};
    return {std::move(*rows), {}};
}

bool write_kept_rows(const QString& path, const std::vector<job_row>& rows)
{
    QJsonArray kept;
    for (const job_row& row : rows)
        kept.append(to_json(row));
    const QByteArray bytes = QJsonDocument(QJsonObject{{"format", k_format}, {"rows", kept}}).toJson(QJsonDocument::Compact);
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Narrowed before the content goes in, not after it.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // After a short write commit is not reached, and QSaveFile drops its temporary file, leaving
    // the old list in place.
    return file.write(bytes) == bytes.size() && file.commit();
}
