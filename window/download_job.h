#pragma once

#include <memory>
#include <mutex>

class course;

// What the window and the thread running one download job share: the course
// once its page has been read, and a stop that may come before that. Safe to
// use from any thread.
class download_job {
public:
    // Hands the course read over; a stop asked for earlier reaches it at once.
    void attach(std::shared_ptr<course> the_course);

    // Stops the course now, or as soon as it has been read.
    void request_stop();

    // The course, or nothing while its page is still being read or when it
    // could not be read.
    std::shared_ptr<course> the_course() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<course> course_;
    bool stop_requested_ = false;
};
