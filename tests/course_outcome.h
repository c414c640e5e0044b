// SPDX-License-Identifier: MIT
#pragma once

#include "course_fixture.h"

#include "engine/course/read_course.h"
#include "engine/run/course_download.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

// Reads the course at `address` and makes its download, as a download job
// does; throws what reading throws.
inline std::shared_ptr<course_download> read_course_download(const std::string& address, download_options options,
                                                              std::function<void(std::size_t)> on_track_ended = {})
{
    course_listing listing = read_course(address, options.fetching);
    return std::make_shared<course_download>(std::move(listing), std::move(options), std::move(on_track_ended));
}

inline std::shared_ptr<course_download> read_course_download(const std::string& address,
                                                              const course_settings& settings = {})
{
    return read_course_download(address, download_options{.fetching = settings});
}

// File name -> reason, for every track of the course that was not saved.
inline std::map<std::string, std::string> failure_reasons(const course_download& finished)
{
    std::map<std::string, std::string> reasons;
    for (const auto& failure : finished.failures())
        reasons[failure.file_name] = failure.reason;
    return reasons;
}

// Name -> bytes of every entry of a folder (not recursive).
inline std::map<std::string, std::string> folder_files(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files[entry.path().filename().string()] = read_file_bytes(entry.path());
    return files;
}

// Every path under `root`, relative to it, folders included.
inline std::set<std::string> tree_entries(const std::filesystem::path& root)
{
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        entries.insert(std::filesystem::relative(entry.path(), root).string());
    return entries;
}

// Whether two name -> bytes maps are equal; a mismatch names each file that
// differs with its sizes, not its bytes, which may be megabytes.
inline testing::AssertionResult same_files(const std::map<std::string, std::string>& actual,
                                           const std::map<std::string, std::string>& expected)
{
    if (actual == expected)
        return testing::AssertionSuccess();
    auto failure = testing::AssertionFailure();
    for (const auto& [name, bytes] : expected) {
        const auto found = actual.find(name);
        if (found == actual.end())
            failure << "\n  missing: " << name;
        else if (found->second != bytes)
            failure << "\n  differs: " << name << " (" << found->second.size() << " bytes, want " << bytes.size()
                    << ")";
    }
    for (const auto& [name, bytes] : actual)
        if (!expected.count(name))
            failure << "\n  unexpected: " << name << " (" << bytes.size() << " bytes)";
    return failure;
}
