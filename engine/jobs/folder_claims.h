// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// The course folders that download jobs of this process are writing, so that
// two jobs never write one folder at once: every body would land twice in
// its file. Held for as long as the object lives; safe from any thread.
class folder_claim {
public:
    // Claims `folder` (a path as course_folder_path() gives it); an empty
    // claim, one that holds nothing, when another job holds it.
    explicit folder_claim(std::string folder);
    folder_claim() = default;
    ~folder_claim();
    folder_claim(folder_claim&& other) noexcept;
    folder_claim& operator=(folder_claim&& other) noexcept;

    bool held() const { return !folder_.empty(); }

private:
    void release();

    std::string folder_;
};
