// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Which names a folder's file system takes for one file. Systems blind to
// letter case fold it by rules of their own (exFAT and NTFS by a table on the
// disk, beyond ASCII), so the file system itself is asked rather than a table
// of letters.

// Whether the file system holding `folder` takes two names that differ only
// in letter case for one: a hidden file is made under one spelling and looked
// for under the other. False where nothing can be made there.
bool is_case_blind(const std::string& folder);

// For each of `names`, in order, the position of the first of `names` that
// the file system holding `folder` takes for the same file (its own position
// when none before it is). Each name is made once in a hidden folder of
// `folder`'s own that is removed again. A name the file system refuses, or
// that cannot be tried, counts as a name of its own.
std::vector<std::size_t> first_equal_names(const std::string& folder, const std::vector<std::string>& names);

// Whether `name`, in a course folder, is a folder first_equal_names() makes.
bool is_name_probe_folder(std::string_view name);

// Removes the folder `name` in `folder` that first_equal_names() made, unless
// a process still works in it: one that was stopped part-way left it.
void remove_stale_name_probe_folder(const std::string& folder, const std::string& name);
