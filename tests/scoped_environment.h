// SPDX-License-Identifier: MIT
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Sets and unsets variables of this process's environment while it lives and
// puts back what was there when it goes. Only for tests that start no thread
// of their own reading the environment meanwhile.
class scoped_environment {
public:
    // Each pair is a name and its value, or nothing to unset it.
    explicit scoped_environment(const std::vector<std::pair<std::string, std::optional<std::string>>>& changes)
    {
        for (const auto& [name, value] : changes) {
            const char* before = std::getenv(name.c_str());
            saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
            set(name, value);
        }
    }
    ~scoped_environment()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            set(it->first, it->second);
    }
    scoped_environment(const scoped_environment&) = delete;
    scoped_environment& operator=(const scoped_environment&) = delete;

private:
    static void set(const std::string& name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Every variable that names a proxy or hosts without one, unset.
inline scoped_environment without_proxy_variables()
{
    std::vector<std::pair<std::string, std::optional<std::string>>> changes;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
        changes.emplace_back(name, std::nullopt);
    return scoped_environment(changes);
}
