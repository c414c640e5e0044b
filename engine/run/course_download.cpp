// SPDX-License-Identifier: MIT
#include "engine/run/course_download.h"

#include "engine/run/download_run.h"

#include <utility>

// Passes each call on to the one download_run that the object owns, which does the work and holds
// the state. Control calls go to the run itself, while the counts and failures are read from its
// progress object. The listing, options and callback are moved into the run.
course_download::course_download(course_listing listing, download_options options,
                                 std::function<void(std::size_t ended)> on_track_ended)
    : run_(std::make_unique<download_run>(std::move(listing), std::move(options), std::move(on_track_ended)))
{
}

// Defined here because the header only declares download_run, and unique_ptr needs the whole type
// to delete it.
course_download::~course_download() = default;

void course_download::run() { run_->run(); }
void course_download::retry_failed() { run_->retry_failed(); }
void course_download::stop() { run_->stop(); }
bool course_download::stopped() const { return run_->stopped(); }
// Each count is a separate call, so two read one after the other during a run may belong to
// different moments.
std::size_t course_download::ended_count() const { return run_->progress().ended(); }
std::size_t course_download::in_flight_count() const { return run_->progress().in_flight(); }
std::uint64_t course_download::bytes_received() const { return run_->progress().bytes_received(); }
std::size_t course_download::skipped_count() const { return run_->progress().skipped(); }
std::size_t course_download::failed_count() const { return run_->progress().failed(); }
std::size_t course_download::retrying_count() const { return run_->progress().retrying(); }
std::vector<track_failure> course_download::failures() const { return run_->progress().failures(); }
const std::string& course_download::title() const { return run_->title(); }
std::size_t course_download::track_count() const { return run_->track_count(); }
const std::string& course_download::folder() const { return run_->folder(); }
