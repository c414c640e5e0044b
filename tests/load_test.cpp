// SPDX-License-Identifier: MIT
#include "course_fixture.h"
#include "course_outcome.h"
#include "loopback_server.h"
#include "wait_for.h"

#include "engine/run/course_download.h"

#include <gtest/gtest.h>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// From the sanitizer runtime; GCC ships no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string numbered(const char* format, size_t number)
{
    char text[64];
    std::snprintf(text, sizeof text, format, number);
    return text;
}

// A course of `count` tracks served under `prefix`: the page's address, and
// the body each track file must hold, by file name.
struct numbered_course {
    std::string address;
    std::map<std::string, std::string> bodies;
};

numbered_course serve_numbered_course(loopback_server& server, const std::string& prefix, const std::string& title,
                                      size_t count, size_t body_size, const std::string& title_padding = "")
{
    numbered_course served;
    std::vector<std::pair<std::string, std::string>> tracks;
    for (size_t i = 0; i < count; ++i) {
        const std::string name = numbered("第%05zu课", i) + title_padding;
        std::string body = numbered("%zu ", i) + prefix;
        body.resize(std::max(body.size(), body_size), static_cast<char>('a' + i % 26));
        tracks.push_back({"'" + name + "'", prefix + numbered("/track-%05zu.m4a", i)});
        server.answer(prefix + numbered("/TRACK-%05zu.mp3", i), body);
        served.bodies[name + ".mp3"] = std::move(body);
    }
    served.address = serve_course(server, title, tracks, prefix);
    return served;
}

TEST(load, a_course_of_ten_thousand_tracks_downloads_completely)
{
    temporary_working_dir working_dir;
    loopback_server server(64);
    // Titles padded to about 200 bytes make a script of a few megabytes.
    std::string padding;
    while (padding.size() < 180)
        padding += "：长标题";
    const numbered_course served = serve_numbered_course(server, "/big", "big", 10000, 0, padding);

    auto the_course = read_course_download(served.address);
    ASSERT_EQ(the_course->track_count(), 10000u);
    the_course->run();

    EXPECT_TRUE(the_course->failures().empty());
    EXPECT_TRUE(same_files(folder_files(working_dir.path() / "big"), served.bodies));
}

TEST(load, twenty_jobs_started_at_once_all_finish_with_the_right_files)
{
    constexpr size_t k_jobs = 20;
    temporary_working_dir working_dir;
    loopback_server server(64);
    std::vector<numbered_course> served;
    for (size_t job = 0; job < k_jobs; ++job)
        served.push_back(
            serve_numbered_course(server, numbered("/job%zu", job), numbered("course %zu", job), 25, 32 << 10));

    std::vector<std::shared_ptr<course_download>> courses(k_jobs);
    std::vector<std::string> errors(k_jobs);
    std::latch start(k_jobs);
    std::vector<std::thread> jobs;
    for (size_t job = 0; job < k_jobs; ++job) {
        jobs.emplace_back([&, job] {
            start.arrive_and_wait();
            try {
                courses[job] = read_course_download(served[job].address);
                courses[job]->run();
            } catch (const std::exception& failure) {
                errors[job] = failure.what();
            }
        });
    }
    for (auto& job : jobs)
        job.join();

    for (size_t job = 0; job < k_jobs; ++job) {
        SCOPED_TRACE("job " + std::to_string(job));
        EXPECT_EQ(errors[job], "");
        ASSERT_TRUE(courses[job]);
        EXPECT_TRUE(courses[job]->failures().empty());
        EXPECT_TRUE(same_files(folder_files(working_dir.path() / numbered("course %zu", job)), served[job].bodies));
    }
}

// Bytes the program holds on the heap right now. Under a sanitizer the
// sanitizer's own allocator serves every allocation and glibc's counts stay
// still, so ask the sanitizer instead.
size_t heap_bytes_in_use()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

size_t thread_count()
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

TEST(load, memory_after_a_job_does_not_grow_with_the_number_of_jobs_run)
{
    constexpr int k_warm_up_jobs = 3;
    constexpr int k_measured_jobs = 20;
    temporary_working_dir working_dir;
    // Just enough server threads for one job's connections, so the warm-up
    // has used every one of them and their buffers no longer grow.
    loopback_server server(12);
    std::vector<std::string> addresses;
    for (int job = 0; job < k_warm_up_jobs + k_measured_jobs; ++job)
        addresses.push_back(
            serve_numbered_course(server, numbered("/m%zu", job), numbered("memory %zu", job), 20, 16 << 10).address);

    std::atomic<size_t> peak_during_job{0};
    int jobs_run = 0;
    const size_t threads_between_jobs = thread_count();
    auto run_jobs = [&](int count) {
        for (int i = 0; i < count; ++i, ++jobs_run) {
            auto the_course = read_course_download(addresses[jobs_run], {}, [&](size_t ended) {
                if (ended == 10)
                    peak_during_job = std::max(peak_during_job.load(), heap_bytes_in_use());
            });
            the_course->run();
            ASSERT_TRUE(the_course->failures().empty());
            // The server's record of requests would otherwise grow with every job.
            server.forget_requests();
            // `run` has joined its helper thread, but the kernel wakes the joiner a
            // moment before it stops listing the thread.
            ASSERT_TRUE(wait_for([&] { return thread_count() <= threads_between_jobs; }));
        }
    };

    // The first jobs fill what lasts the whole process: libcurl's shared name
    // and TLS caches, libxml2's globals, the server's threads and buffers.
    run_jobs(k_warm_up_jobs);
    const size_t after_warm_up = heap_bytes_in_use();
    run_jobs(k_measured_jobs);

    // Measured growth: none under the sanitizers' allocators, about 20 KB
    // under glibc's (caches that fill once; 30 KB after a hundred jobs). The
    // slack is fifty times that and fails any job that keeps back 52 KB or
    // more; a job whose ten transfers kept their HTTP clients kept 150 KB.
    constexpr size_t k_slack = 1 << 20;
    // ThreadSanitizer's allocator counts a finished thread's memory as freed
    // a moment after the thread is gone (seen once: a thread's 2 MiB body
    // buffer); memory a job keeps stays, and fails below.
    size_t after_many = heap_bytes_in_use();
    wait_for([&] { return (after_many = heap_bytes_in_use()) < after_warm_up + k_slack; }, std::chrono::seconds(2));
    ASSERT_GT(peak_during_job.load(), after_warm_up) << "the measure does not see a running job";
    EXPECT_LT(after_many, after_warm_up + k_slack)
        << "after " << k_warm_up_jobs << " jobs: " << after_warm_up << " bytes, after " << k_measured_jobs
        << " more: " << after_many;
}

} // namespace
