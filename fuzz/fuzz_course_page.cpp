// Course page bytes in: a script address and a title, or a read_error out.
#include "engine/course_page.h"
#include "engine/errors.h"
#include "engine/init_engine.h"
#include "engine/utf8.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    init_engine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const course_page page = read_course_page(bytes);
        // Anything read must have come from valid UTF-8 and stay valid UTF-8.
        if (!is_valid_utf8(bytes) || !is_valid_utf8(page.title) || !is_valid_utf8(page.script_address))
            std::abort();
        if (page.title.empty())
            std::abort();
    } catch (const read_error&) {
    }
    return 0;
}
