// SPDX-License-Identifier: MIT
#pragma once

#include "child_process.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Starts one download of the course whose page is `page` into the folder
// `work` with the command-line program, in a process of its own, with
// `environment_changes` ("NAME=value") in its environment and its output
// appended to `log_path`, and `options` (such as "--tags") among its own. The
// process ends with status 0 once every track has been saved.
inline std::unique_ptr<child_process> start_course_job(const std::string& page, const std::filesystem::path& work,
                                                       const std::vector<std::string>& environment_changes,
                                                       const std::string& log_path,
                                                       const std::vector<std::string>& options = {})
{
    std::vector<std::string> arguments{VARNELTO_DL_PATH, "-q", "-d", work.string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(page);
    return std::make_unique<child_process>(arguments, child_options{.environment_changes = environment_changes,
                                                                    .log_path = log_path});
}

// How many whole copies of `body` follow `prefix` in `content`; nothing when
// `content` is not `prefix` followed by whole copies.
inline std::optional<std::size_t> count_whole_bodies(std::string_view content, std::string_view prefix,
                                                     std::string_view body)
{
    if (!content.starts_with(prefix) || body.empty())
        return std::nullopt;
    content.remove_prefix(prefix.size());
    std::size_t count = 0;
    for (; !content.empty(); ++count) {
        if (!content.starts_with(body))
            return std::nullopt;
        content.remove_prefix(body.size());
    }
    return count;
}
