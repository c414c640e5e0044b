// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

// The download address of a track address: its bytes written out with
// backslash escapes, "\x" turned into "%", then the last path segment cut at
// its first dot, upper-cased and given ".mp3". Pure; cannot fail.
//   "课程/第1课.m4a" -> "%e8%af%be%e7%a8%8b/%E7%AC%AC1%E8%AF%BE.mp3"
std::string make_download_address(std::string_view url);
