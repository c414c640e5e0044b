// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

// A track title, the file name it gets where the file system takes Windows'
// names only (FAT, exFAT, SMB shares), and the one it gets elsewhere.
struct windows_name_case {
    std::string title;
    std::string windows;
    std::string elsewhere;
};

// What Windows refuses and what looks like it but is taken: each refused
// character, control characters, trailing dots and blanks, reserved device
// names with and without an extension.
inline const std::vector<windows_name_case>& windows_name_cases()
{
    static const std::vector<windows_name_case> cases = {
        {"a\"b", "a＂b.mp3", "a\"b.mp3"},
        {"a*b", "a＊b.mp3", "a*b.mp3"},
        {"第1课: 开始", "第1课： 开始.mp3", "第1课: 开始.mp3"},
        {"<a>", "＜a＞.mp3", "<a>.mp3"},
        {"why?", "why？.mp3", "why?.mp3"},
        {"a|b", "a｜b.mp3", "a|b.mp3"},
        {"a\x01" "b\x1f", "a b.mp3", "a\x01" "b\x1f.mp3"},
        {"end.", "end.mp3", "end..mp3"},
        {"end. . ", "end.mp3", "end. ..mp3"},
        {"CON", "CON_.mp3", "CON.mp3"},
        {"nul", "nul_.mp3", "nul.mp3"},
        {"Aux.txt", "Aux_.txt.mp3", "Aux.txt.mp3"},
        {"COM1", "COM1_.mp3", "COM1.mp3"},
        {"lpt9", "lpt9_.mp3", "lpt9.mp3"},
        {"COM0", "COM0.mp3", "COM0.mp3"},
        {"CONSOLE", "CONSOLE.mp3", "CONSOLE.mp3"},
        {"中文：课程", "中文：课程.mp3", "中文：课程.mp3"},
    };
    return cases;
}
