// SPDX-License-Identifier: MIT
#include "course_run.h"

#include "console.h"
#include "progress_line.h"

#include "engine/failure_kind.h"
#include "engine/net/address_resolution.h"
#include "engine/status_texts.h"

#include <exception>
#include <optional>
#include <utility>

namespace {

// The command line's own ways out of a certificate it does not trust and of
// a course behind a login, after the table's words; the window has no
// --ca-file and says the first alone.
std::string with_option_hint(std::string reason)
{
    if (reason == describe_failure(failure_kind::certificate_untrusted))
        reason += "（可用 --ca-file 指定信任的证书）";
    return with_login_hint(std::move(reason), "可用 --cookies 指定从浏览器导出的Cookie文件");
}

} // namespace

course_run::course_run(download_options options, bool quiet, bool name_courses)
    : options_(std::move(options)), quiet_(quiet), name_courses_(name_courses)
{
}

int course_run::download(const std::string& address)
{
    {
        std::lock_guard lock(mutex_);
        // Shown without its password: standard error ends up in logs.
        address_ = without_password(address);
        address_said_ = false;
    }
    // Reading a page can take minutes against a silent server: say which
    // course it is at once, and on a terminal what it is doing, until the
    // next line takes its place.
    if (!quiet_) {
        name_course();
        if (console_is_terminal())
            draw_progress(fit_in_row(make_reading_status(), console_width()));
    }
    std::optional<progress_line> progress;
    job_events events;
    events.on_read = [this, &progress](const std::string&, std::size_t track_count, const std::string&) {
        if (quiet_)
            return;
        say(make_count_status(track_count));
        if (console_is_terminal())
            progress.emplace([this] { return progress_now(); });
    };
    auto job = std::make_shared<download_job>(address, options_, std::move(events));
    {
        std::lock_guard lock(mutex_);
        job_ = job;
    }
    const job_outcome outcome = job->run();
    progress.reset();
    // Once the job is over it reports itself; a stop then has nothing to add.
    {
        std::lock_guard lock(mutex_);
        job_.reset();
    }
    if (outcome.ending == job_ending::failed) {
        say_failed(outcome.reason);
        return k_course_failed;
    }
    // Courses run one after another here, so only a job of another kind of
    // caller could hold the folder; said all the same.
    if (outcome.ending == job_ending::folder_in_use) {
        say_failed(make_already_running_status());
        return k_course_failed;
    }
    if (!quiet_ || !outcome.failures.empty()) {
        say(make_done_status(outcome.failures.size(), outcome.skipped));
        for (const auto& failure : outcome.failures)
            say_failed_track(failure);
    }
    return outcome.failures.empty() ? k_all_saved : k_tracks_failed;
}

download_progress course_run::progress_now()
{
    std::shared_ptr<download_job> job;
    {
        std::lock_guard lock(mutex_);
        job = job_;
    }
    const std::optional<job_progress> now = job ? job->progress() : std::nullopt;
    if (!now)
        return {};
    return download_progress{now->ended, now->track_count, now->in_flight, now->bytes_received};
}

void course_run::report_stop()
{
    std::shared_ptr<download_job> job;
    {
        std::lock_guard lock(mutex_);
        job = job_;
    }
    const std::optional<job_outcome> so_far = job ? std::optional(job->so_far()) : std::nullopt;
    if (!so_far || so_far->track_count == 0) {
        say(make_download_stopped_status());
        return;
    }
    say(make_download_stopped_status(so_far->saved(), so_far->track_count, so_far->skipped));
    for (const auto& failure : so_far->failures)
        say_failed_track(failure);
}

std::string course_run::address_to_say()
{
    std::lock_guard lock(mutex_);
    const bool name_first = name_courses_ && !address_said_;
    address_said_ = true;
    return name_first ? address_ : std::string();
}

void course_run::name_course()
{
    const std::string address = address_to_say();
    if (!address.empty())
        print_line(address);
}

void course_run::say(const std::string& line)
{
    // One print, so that a line said by a stop meanwhile never comes between.
    const std::string address = address_to_say();
    print_line(address.empty() ? line : address + "\n" + line);
}

void course_run::say_failed(const std::string& reason)
{
    say(make_failure_status());
    say(with_option_hint(reason));
}

void course_run::say_failed_track(const track_failure& failure)
{
    say(make_failed_track_line({failure.file_name, with_option_hint(failure.reason)}));
}
