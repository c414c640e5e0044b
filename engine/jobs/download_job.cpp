// SPDX-License-Identifier: MIT
#include "engine/jobs/download_job.h"

#include "engine/course/read_course.h"
#include "engine/course_failure.h"
#include "engine/disk/course_folder.h"
#include "engine/errors.h"
#include "engine/failure_kind.h"
#include "engine/net/connection_cache.h"
#include "engine/net/request_share.h"
#include "engine/run/course_download.h"
#include "engine/status_texts.h"

#include <exception>
#include <utility>

namespace {

// Every client of the job shares one cache, held while the job runs.
download_options with_connection_cache(download_options options)
{
    options.fetching.http.connections = std::make_shared<connection_cache>();
    return options;
}

} // namespace

download_job::download_job(std::string address, download_options options, job_events events)
    : address_(std::move(address)), options_(with_connection_cache(std::move(options))), events_(std::move(events))
{
}

download_job::~download_job() = default;

namespace {

// A job with a cookies file has caches of its own, its cookies among them,
// which all its requests use and no other job's do.
download_options with_request_share(download_options options, const std::string& address)
{
    if (!options.fetching.cookie_file.empty())
        options.fetching.http.share = std::make_shared<const request_share>(options.fetching.cookie_file, address);
    return options;
}

} // namespace

job_outcome download_job::run()
{
    if (stop_.stop_requested())
        return outcome_of(job_ending::stopped);
    const connection_lease connections(*options_.fetching.http.connections);
    // Told before the page is read: nothing could be saved.
    if (!options_.make_base_folder && !options_.base_folder.empty()) {
        try {
            require_base_folder(options_.base_folder);
        } catch (const std::exception& failure) {
            return failed(reason_for(failure));
        }
    }
    std::shared_ptr<course_download> made;
    try {
        const download_options options = with_request_share(options_, address_);
        made = std::make_shared<course_download>(read_course(address_, options.fetching, stop_.get_token()),
                                                 options, events_.on_track_ended);
    } catch (const download_stopped&) {
        return outcome_of(job_ending::stopped);
    } catch (const std::exception& failure) {
        return failed(reason_for(failure));
    }
    {
        // A stop that came while the course was read reaches it now.
        std::lock_guard lock(mutex_);
        download_ = made;
        if (stop_.stop_requested())
            download_->stop();
    }
    try {
        course_folder_ = course_folder_path(options_.base_folder, made->title());
    } catch (const std::exception& failure) {
        return failed(reason_for(failure));
    }
    if (!claim_folder())
        return in_use();
    if (events_.on_read && !made->stopped())
        events_.on_read(made->title(), made->track_count(), course_folder_);
    return download([&made] { made->run(); });
}

bool download_job::claim_folder()
{
    claim_ = folder_claim(course_folder_);
    return claim_.held();
}

job_outcome download_job::in_use() const
{
    job_outcome outcome = outcome_of(job_ending::folder_in_use);
    outcome.folder = course_folder_;
    return outcome;
}

job_outcome download_job::retry_failed()
{
    std::shared_ptr<course_download> made;
    {
        std::lock_guard lock(mutex_);
        made = download_;
    }
    if (!made)
        return outcome_of(job_ending::failed);
    if (!claim_folder())
        return in_use();
    const connection_lease connections(*options_.fetching.http.connections);
    return download([&made] { made->retry_failed(); });
}

template <class work>
job_outcome download_job::download(const work& call)
{
    try {
        call();
    } catch (const std::exception& failure) {
        claim_ = {};
        return failed(reason_for(failure));
    }
    claim_ = {};
    return outcome_of(stop_.stop_requested() ? job_ending::stopped : job_ending::done);
}

job_outcome download_job::failed(std::string reason) const
{
    job_outcome outcome = outcome_of(job_ending::failed);
    outcome.reason = std::move(reason);
    return outcome;
}

std::string download_job::reason_for(const std::exception& failure) const
{
    // The folder itself is the news: which stick or share is missing.
    if (const auto* error = dynamic_cast<const engine_error*>(&failure);
        error && error->kind() == failure_kind::save_folder_missing)
        return make_save_folder_missing_text(options_.base_folder);
    return describe_course_failure(failure);
}

void download_job::stop()
{
    std::lock_guard lock(mutex_);
    stop_.request_stop();
    if (download_)
        download_->stop();
}

bool download_job::stop_requested() const
{
    return stop_.stop_requested();
}

job_outcome download_job::so_far() const
{
    // The folder is being made meanwhile; a report of a stop does not say it.
    return outcome_of(stop_requested() ? job_ending::stopped : job_ending::done, false);
}

std::optional<job_progress> download_job::progress() const
{
    std::lock_guard lock(mutex_);
    if (!download_)
        return std::nullopt;
    return job_progress{download_->ended_count(), download_->track_count(), download_->in_flight_count(),
                        download_->bytes_received(), download_->failed_count(), download_->skipped_count(),
                        download_->retrying_count()};
}

job_outcome download_job::outcome_of(job_ending ending, bool with_folder) const
{
    std::shared_ptr<course_download> made;
    {
        std::lock_guard lock(mutex_);
        made = download_;
    }
    job_outcome outcome;
    outcome.ending = ending;
    if (!made)
        return outcome;
    outcome.title = made->title();
    outcome.track_count = made->track_count();
    outcome.ended = made->ended_count();
    outcome.skipped = made->skipped_count();
    outcome.failures = made->failures();
    if (with_folder)
        outcome.folder = made->folder();
    return outcome;
}
