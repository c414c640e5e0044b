// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct track_failure;

// The words a person is shown about a whole course, in UTF-8. The window and
// the command line both take them from here, so the two say the same.

// From the start until the course page and script have been read: "正在读取…".
std::string make_reading_status();

// Once the course is read: "正在下载，共N个,请稍等".
std::string make_count_status(std::size_t track_count);

// Once every track has ended: "下载完成", "下载完成，k个失败" when k were not
// saved, "下载完成，j个已存在" when j were skipped because their files held
// data, "下载完成，k个失败，j个已存在" when both.
std::string make_done_status(std::size_t num_failed, std::size_t num_skipped = 0);

// Once every track has ended and not one was saved (or there already), when
// `num_failed` failed: "下载失败，<num_failed>个曲目都未能保存".
std::string make_nothing_saved_status(std::size_t num_failed);

// While `num_retrying` tracks wait to be tried again: "正在重试<num_retrying>个".
std::string make_retrying_status(std::size_t num_retrying);

// A job stopped part-way, as its row says it: "已停止，已保存k个，共N个" when k
// of its N tracks were saved, with "，j个已存在" when j were skipped; "已停止"
// for one stopped before its course was read.
std::string make_stopped_status(std::size_t saved, std::size_t track_count, std::size_t skipped);
std::string make_stopped_status();

// How long a download has still to go, as a row shows it: "剩余 2:05",
// "剩余 1:02:05" past an hour.
std::string make_time_left_status(std::uint64_t seconds);

// The same as the command line says it, of the download: "下载已停止，已保存…",
// "下载已停止".
std::string make_download_stopped_status(std::size_t saved, std::size_t track_count, std::size_t skipped);
std::string make_download_stopped_status();

// A course asked for again while a job of this program writes its folder:
// "该课程正在下载".
std::string make_already_running_status();

// When the course cannot be read or its folder made.
std::string make_failure_status();

// The course folder's name when the page title leaves none: "未命名课程".
std::string make_untitled_course_name();

// The name, before ".mp3", of track `position` (counted from 1) when its
// title leaves none: "第<position>首".
std::string make_untitled_track_name(std::size_t position);

// The first line of what a finished course tells about itself: the course
// folder's full path, "已保存到：<folder>", any control character in it shown
// as an escape.
std::string make_folder_line(const std::string& folder);

// Where courses are to go is missing: "保存位置不存在：<folder>", any control
// character in it shown as an escape. For the job that fails for it and the
// line that shows the folder.
std::string make_save_folder_missing_text(const std::string& folder);

// In place of make_folder_line once the course folder has gone:
// "课程文件夹已不存在：<folder>".
std::string make_folder_gone_line(const std::string& folder);

// In place of the folder line when a course saved no track: "未保存任何曲目".
std::string make_nothing_saved_line();

// One failed track as a list shows it: "<file> — <reason>", the file name
// with any control character in it shown as an escape.
std::string make_failed_track_line(const track_failure& failure);

// `reason`, followed, where a login may be what is missing (a course page,
// script or track answered 401 or 403, or a script that lists no track: a
// login page in its place), by `how_to_give_cookies` in the front end's
// words: "HTTP 403（可能需要登录：<how_to_give_cookies>）".
std::string with_login_hint(std::string reason, const std::string& how_to_give_cookies);
