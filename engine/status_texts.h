#pragma once

#include <cstddef>
#include <string>

struct track_failure;

// The words a person is shown about a whole course, in UTF-8. The window and
// the command line both take them from here, so the two say the same.

// Once the course is read: "正在下载，共N个,请稍等".
std::string make_count_status(std::size_t track_count);

// Once every track has ended: "下载完成", or "下载完成，k个失败" when k were not saved.
std::string make_done_status(std::size_t num_failed);

// When the course cannot be read or its folder made.
std::string make_failure_status();

// The first line of what a finished course tells about itself: the course
// folder's full path, "已保存到：<folder>", any control character in it shown
// as an escape.
std::string make_folder_line(const std::string& folder);

// One failed track as a list shows it: "<file> — <reason>", the file name
// with any control character in it shown as an escape.
std::string make_failed_track_line(const track_failure& failure);
