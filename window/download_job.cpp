/*
 * Brings a stop and a course together in either order: attach and request_stop each check, under
 * one mutex, what the other left behind.
 */
#include "download_job.h"

#include "engine/course.h"

#include <utility>

void download_job::attach(std::shared_ptr<course> the_course)
{
    std::lock_guard lock(mutex_);
    course_ = std::move(the_course);
    if (stop_requested_)
        course_->stop();
}

void download_job::request_stop()
{
    std::lock_guard lock(mutex_);
    stop_requested_ = true;
    if (course_)
        course_->stop();
}

std::shared_ptr<course> download_job::the_course() const
{
    std::lock_guard lock(mutex_);
    return course_;
}
