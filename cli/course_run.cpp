#include "course_run.h"

#include "console.h"
#include "progress_line.h"

#include "engine/course_failure.h"
#include "engine/course.h"
#include "engine/failure_kind.h"
#include "engine/net/address_resolution.h"
#include "engine/status_texts.h"

#include <exception>
#include <optional>
#include <utility>

namespace {

// The command line's own way out of a certificate it does not trust, after
// the table's words; the window has no such option and says those alone.
std::string with_option_hint(std::string reason)
{
    if (reason == describe_failure(failure_kind::certificate_untrusted))
        reason += "（可用 --ca-file 指定信任的证书）";
    return reason;
}

} // namespace

course_run::course_run(course_settings settings, bool quiet, bool name_courses, bool skip_existing)
    : settings_(std::move(settings)), quiet_(quiet), name_courses_(name_courses), skip_existing_(skip_existing)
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
    std::shared_ptr<course> the_course;
    try {
        the_course = std::make_shared<course>(address, settings_);
        the_course->skip_existing = skip_existing_;
    } catch (const std::exception& failure) {
        say_failed(failure);
        return k_course_failed;
    }
    {
        std::lock_guard lock(mutex_);
        course_ = the_course;
    }
    if (!quiet_)
        say(make_count_status(the_course->track_count));

    // Once `run` is over the course reports itself; a stop then has nothing to add.
    const auto forget_course = [this] {
        std::lock_guard lock(mutex_);
        course_.reset();
    };
    try {
        std::optional<progress_line> progress;
        if (!quiet_ && console_is_terminal())
            progress.emplace([&running = *the_course] {
                return download_progress{running.ended_count(), running.track_count, running.in_flight_count(),
                                         running.bytes_received()};
            });
        the_course->run();
    } catch (const std::exception& failure) {
        forget_course();
        say_failed(failure);
        return k_course_failed;
    }
    forget_course();

    const auto failures = the_course->failures();
    if (!quiet_ || !failures.empty()) {
        say(make_done_status(failures.size(), the_course->skipped_count()));
        for (const auto& failure : failures)
            say_failed_track(failure);
    }
    return failures.empty() ? k_all_saved : k_tracks_failed;
}

void course_run::report_stop()
{
    std::shared_ptr<course> the_course;
    {
        std::lock_guard lock(mutex_);
        the_course = course_;
    }
    if (!the_course) {
        say("下载已停止");
        return;
    }
    const auto failures = the_course->failures();
    const std::size_t skipped = the_course->skipped_count();
    const std::size_t ended = the_course->ended_count();
    const std::size_t saved = ended > failures.size() + skipped ? ended - failures.size() - skipped : 0;
    std::string line = "下载已停止，已保存" + std::to_string(saved) + "个，共" + std::to_string(the_course->track_count) + "个";
    if (skipped != 0)
        line += "，" + std::to_string(skipped) + "个已存在";
    say(line);
    for (const auto& failure : failures)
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

void course_run::say_failed(const std::exception& failure)
{
    say(make_failure_status());
    say(with_option_hint(describe_course_failure(failure)));
}

void course_run::say_failed_track(const track_failure& failure)
{
    say(make_failed_track_line({failure.file_name, with_option_hint(failure.reason)}));
}
