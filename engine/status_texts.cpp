// SPDX-License-Identifier: MIT
#include "engine/status_texts.h"

#include "engine/course/track.h"
#include "engine/failure_kind.h"
#include "engine/visible_text.h"

#include <cstdio>

// Builds each status line by joining fixed Chinese wording with counts, times or names, and
// returns it as a new string; no state is kept between calls. The stopped texts are layered, the
// command line's form putting a prefix on the row's. Folder and file names pass through
// make_visible_text, and failure wording comes from describe_failure, which with_login_hint relies
// on to recognise a reason by its text.
std::string make_reading_status()
{
    return "正在读取…";
}

std::string make_count_status(std::size_t track_count)
{
    // A full-width comma after 下载 and an ASCII one after 个: both are meant.
    return "正在下载，共" + std::to_string(track_count) + "个,请稍等";
}

std::string make_done_status(std::size_t num_failed, std::size_t num_skipped)
{
    // A zero count leaves its part out: 2 failed and 0 skipped give "下载完成，2个失败".
    std::string text = "下载完成";
    if (num_failed != 0)
        text += "，" + std::to_string(num_failed) + "个失败";
    if (num_skipped != 0)
        text += "，" + std::to_string(num_skipped) + "个已存在";
    return text;
}

std::string make_nothing_saved_status(std::size_t num_failed)
{
    return "下载失败，" + std::to_string(num_failed) + "个曲目都未能保存";
}

std::string make_retrying_status(std::size_t num_retrying)
{
    return "正在重试" + std::to_string(num_retrying) + "个";
}

std::string make_stopped_status(std::size_t saved, std::size_t track_count, std::size_t skipped)
{
    std::string text = make_stopped_status() + "，已保存" + std::to_string(saved) + "个，共" + std::to_string(track_count) + "个";
    if (skipped != 0)
        text += "，" + std::to_string(skipped) + "个已存在";
    return text;
}

std::string make_stopped_status()
{
    return "已停止";
}

std::string make_time_left_status(std::uint64_t seconds)
{
    // Holds the longest result: the largest 64-bit count of seconds gives 16 digits of hours, then
    // six characters and the terminator.
    char clock[32];
    // Minutes wrap at 60 only in the form with hours: 3599 gives "59:59", 3600 gives "1:00:00".
    if (seconds >= 3600)
        std::snprintf(clock, sizeof clock, "%llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60));
    else
        std::snprintf(clock, sizeof clock, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned long long>(seconds % 60));
    return std::string("剩余 ") + clock;
}

std::string make_download_stopped_status(std::size_t saved, std::size_t track_count, std::size_t skipped)
{
    return "下载" + make_stopped_status(saved, track_count, skipped);
}

std::string make_download_stopped_status()
{
    return "下载" + make_stopped_status();
}

std::string make_already_running_status()
{
    return "该课程正在下载";
}

std::string make_failure_status()
{
    return "请检查链接是否正确";
}

std::string make_untitled_course_name()
{
    return "未命名课程";
}

std::string make_untitled_track_name(std::size_t position)
{
    return "第" + std::to_string(position) + "首";
}

std::string make_folder_line(const std::string& folder)
{
    return "已保存到：" + make_visible_text(folder);
}

std::string make_nothing_saved_line()
{
    return "未保存任何曲目";
}

std::string make_failed_track_line(const track_failure& failure)
{
    // Only the file name is escaped; the reason is appended as it stands.
    return make_visible_text(failure.file_name) + " — " + failure.reason;
}

std::string make_save_folder_missing_text(const std::string& folder)
{
    return describe_failure(failure_kind::save_folder_missing) + "：" + make_visible_text(folder);
}

std::string make_folder_gone_line(const std::string& folder)
{
    return describe_failure(failure_kind::course_folder_gone) + "：" + make_visible_text(folder);
}

// Matches the whole reason against describe_failure's present wording, so text added to it
// beforehand, even a prefix, loses the hint. Any other reason comes back unchanged.
std::string with_login_hint(std::string reason, const std::string& how_to_give_cookies)
{
    // Never tried again, so never with a count of tries.
    if (reason == describe_failure(failure_kind::http_status, 401)
        || reason == describe_failure(failure_kind::http_status, 403)
        || reason == describe_failure(failure_kind::no_tracks))
        reason += "（可能需要登录：" + how_to_give_cookies + "）";
    return reason;
}
