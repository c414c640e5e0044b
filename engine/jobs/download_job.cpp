#include "engine/jobs/download_job.h"

#include "engine/course/read_course.h"
#include "engine/course_failure.h"
#include "engine/errors.h"
#include "engine/failure_kind.h"
#include "engine/run/course_download.h"

#include <exception>
#include <utility>

download_job::download_job(std::string address, download_options options, job_events events)
    : address_(std::move(address)), options_(std::move(options)), events_(std::move(events))
{
}

download_job::~download_job() = default;

job_outcome download_job::run()
{
    if (stop_.stop_requested())
        return outcome_of(job_ending::stopped);
    std::shared_ptr<course_download> made;
    try {
        made = std::make_shared<course_download>(read_course(address_, options_.fetching, stop_.get_token()),
                                                 options_, events_.on_track_ended);
    } catch (const download_stopped&) {
        return outcome_of(job_ending::stopped);
    } catch (const std::exception& failure) {
        job_outcome failed = outcome_of(job_ending::failed);
        failed.reason = describe_course_failure(failure);
        return failed;
    }
    {
        // A stop that came while the course was read reaches it now.
        std::lock_guard lock(mutex_);
        download_ = made;
        if (stop_.stop_requested())
            download_->stop();
    }
    if (events_.on_read && !made->stopped())
        events_.on_read(made->title(), made->track_count());
    return download([&made] { made->run(); });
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
    return download([&made] { made->retry_failed(); });
}

template <class work>
job_outcome download_job::download(const work& call)
{
    try {
        call();
    } catch (const std::exception& failure) {
        job_outcome failed = outcome_of(job_ending::failed);
        failed.reason = describe_course_failure(failure);
        return failed;
    }
    return outcome_of(stop_.stop_requested() ? job_ending::stopped : job_ending::done);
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
                        download_->bytes_received(), download_->failed_count(), download_->retrying_count()};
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
