// SPDX-License-Identifier: MIT
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// A thread that runs the jobs handed to it one after another, in the order
// given, so that slow work (writing a large body to disk) keeps off the thread
// that hands it over. Where no thread can be started, each job runs in the
// thread that hands it over. The destructor runs every job handed over before
// it returns. Jobs must not throw.
class job_thread {
public:
    job_thread()
    {
        try {
            thread_ = std::thread([this] { run_jobs(); });
        } catch (const std::exception&) {
            // Out of threads or of memory for one: jobs run in place.
        }
    }
    ~job_thread()
    {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    job_thread(const job_thread&) = delete;
    job_thread& operator=(const job_thread&) = delete;

    void run(std::function<void()> job)
    {
        if (!thread_.joinable()) {
            job();
            return;
        }
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

private:
    void run_jobs()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
            if (jobs_.empty())
                return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool closing_ = false;
    std::thread thread_;
};
