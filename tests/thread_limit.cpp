// SPDX-License-Identifier: MIT
// Loaded into a program with LD_PRELOAD: once THREAD_LIMIT threads have been
// started, starting another fails with EAGAIN, as it does when a tight limit
// on memory or processes leaves no room for one more stack. No hook in the
// program itself is needed.

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

using create_function = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

long thread_limit()
{
    const char* text = std::getenv("THREAD_LIMIT");
    return text ? std::atol(text) : -1;
}

} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument)
{
    static const auto next = reinterpret_cast<create_function>(::dlsym(RTLD_NEXT, "pthread_create"));
    static const long limit = thread_limit();
    static std::atomic<long> started{0};
    if (limit >= 0 && started.fetch_add(1) >= limit)
        return EAGAIN;
    return next(thread, attributes, start, argument);
}
