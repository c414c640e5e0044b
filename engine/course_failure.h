// SPDX-License-Identifier: MIT
#pragma once

#include <exception>
#include <string>

// The one short line that says why a course could not be read or downloaded,
// for whatever a download job caught: an engine failure's reason ("HTTP 404",
// "页面里找不到音频列表", "无法创建文件夹：没有写入权限", ...), "下载失败" for
// anything else. The window's tooltip and the command line print the same.
std::string describe_course_failure(const std::exception& failure);
