// SPDX-License-Identifier: MIT
// Course page bytes in: a script address and a title, or a read_error out,
// and exactly what the two look-ups find on the whole tree of the page.
#include "engine/course/course_page.h"
#include "engine/errors.h"
#include "engine/jobs/init_engine.h"
#include "engine/utf8.h"
#include "tests/course_page_reference.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    init_engine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The page reader keeps only part of the tree; it must find what the
    // whole tree holds. Bytes that are not UTF-8 never reach the parser.
    const reference_page_result whole =
        is_valid_utf8(bytes) ? read_course_page_whole(bytes) : reference_page_result{};
    try {
        const course_page page = read_course_page(bytes);
        // Anything read must have come from valid UTF-8 and stay valid UTF-8.
        if (!is_valid_utf8(bytes) || !is_valid_utf8(page.title) || !is_valid_utf8(page.script_address))
            std::abort();
        if (page.title.empty())
            std::abort();
        if (whole.script_address != page.script_address || whole.title != page.title)
            std::abort();
    } catch (const read_error&) {
        if (whole.script_address && whole.title)
            std::abort();
    }
    return 0;
}
