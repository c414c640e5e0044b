// SPDX-License-Identifier: MIT
#include "engine/failure_kind.h"

#include <array>
#include <cstddef>
#include <utility>

namespace {

// In the order of the enumeration.
constexpr std::array k_failure_texts{
    std::pair{failure_kind::http_status, "HTTP "},
    std::pair{failure_kind::timed_out, "连接超时"},
    std::pair{failure_kind::host_not_found, "找不到服务器"},
    std::pair{failure_kind::cannot_connect, "无法连接服务器"},
    std::pair{failure_kind::proxy_unreachable, "无法连接代理服务器"},
    std::pair{failure_kind::proxy_refused, "代理服务器拒绝：HTTP "},
    std::pair{failure_kind::insecure_connection, "安全连接失败"},
    std::pair{failure_kind::certificate_untrusted, "证书不受信任"},
    std::pair{failure_kind::certificate_expired, "证书已过期"},
    std::pair{failure_kind::certificate_not_yet_valid, "证书尚未生效"},
    std::pair{failure_kind::certificate_name_mismatch, "证书与服务器名称不符"},
    std::pair{failure_kind::tls_version_refused, "服务器不支持安全的协议版本"},
    std::pair{failure_kind::client_certificate_required, "服务器要求客户端证书"},
    std::pair{failure_kind::too_many_redirects, "重定向过多"},
    std::pair{failure_kind::bad_address, "地址无效"},
    std::pair{failure_kind::corrupt_data, "数据损坏"},
    std::pair{failure_kind::too_large, "文件过大"},
    std::pair{failure_kind::answer_head_too_large, "响应头过大"},
    std::pair{failure_kind::web_page_not_audio, "不是音频文件（网页）"},
    std::pair{failure_kind::empty_body, "空文件"},
    std::pair{failure_kind::transfer_cut, "传输中断"},
    std::pair{failure_kind::cannot_create_file, "无法创建文件"},
    std::pair{failure_kind::file_not_writable, "无法创建文件：没有写入权限"},
    std::pair{failure_kind::file_read_only, "无法创建文件：只读文件系统"},
    std::pair{failure_kind::too_many_open_files, "打开的文件过多"},
    std::pair{failure_kind::cannot_write_file, "无法写入文件"},
    std::pair{failure_kind::disk_full, "磁盘已满"},
    std::pair{failure_kind::not_a_regular_file, "不是普通文件"},
    std::pair{failure_kind::name_refused, "文件系统不接受此文件名"},
    std::pair{failure_kind::cannot_create_folder, "无法创建文件夹"},
    std::pair{failure_kind::folder_name_taken, "无法创建文件夹：已有同名文件"},
    std::pair{failure_kind::folder_not_writable, "无法创建文件夹：没有写入权限"},
    std::pair{failure_kind::folder_read_only, "无法创建文件夹：只读文件系统"},
    std::pair{failure_kind::folder_disk_full, "无法创建文件夹：磁盘已满"},
    std::pair{failure_kind::folder_not_readable, "无法读取文件夹"},
    std::pair{failure_kind::save_folder_missing, "保存位置不存在"},
    std::pair{failure_kind::course_folder_gone, "课程文件夹已不存在"},
    std::pair{failure_kind::page_not_utf8, "页面不是UTF-8编码"},
    std::pair{failure_kind::no_track_list, "页面里找不到音频列表"},
    std::pair{failure_kind::page_without_title, "页面里找不到标题"},
    std::pair{failure_kind::track_list_unreadable, "音频列表无法识别"},
    std::pair{failure_kind::track_without_address, "音频列表里没有可用的曲目"},
    std::pair{failure_kind::no_tracks, "音频列表里没有曲目"},
    std::pair{failure_kind::tag_writer_missing, "缺少写入ID3标签的组件"},
    std::pair{failure_kind::cookie_file_unreadable, "无法读取Cookie文件"},
    std::pair{failure_kind::cookie_file_empty, "Cookie文件里没有Cookie"},
    std::pair{failure_kind::download_failed, "下载失败"},
};

constexpr bool table_follows_enumeration()
{
    for (std::size_t i = 0; i < k_failure_texts.size(); ++i)
        if (static_cast<std::size_t>(k_failure_texts[i].first) != i)
            return false;
    // The loop alone would pass a table that lacks its last entries. Comparing the last entry
    // closes that gap, and it relies on download_failed staying the last enumerator, so a new kind
    // goes before it.
    return k_failure_texts.back().first == failure_kind::download_failed;
}
static_assert(table_follows_enumeration(), "one text for every failure kind, in order");

} // namespace

std::string describe_failure(failure_kind kind, long http_status, int attempts)
{
    // The index is not checked at run time; the static_assert covers each named enumerator.
    std::string text = k_failure_texts[static_cast<std::size_t>(kind)].second;
    if (kind == failure_kind::http_status || kind == failure_kind::proxy_refused)
        text += std::to_string(http_status);
    // With http_status, 503 and 5 the text grows from "HTTP " to "HTTP 503" to "HTTP 503（已尝试5次）".
    if (attempts > 1)
        text += "（已尝试" + std::to_string(attempts) + "次）";
    return text;
}
