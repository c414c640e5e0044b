// SPDX-License-Identifier: MIT
#include "engine/run/track_tag.h"

#include "engine/errors.h"
#include "engine/run/track_tag_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace {

// Where the module lies: at TAGS_MODULE_FROM_PROGRAM from the folder of the
// running program, as installed and as built.
std::filesystem::path tag_module_path()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        throw engine_error(failure_kind::tag_writer_missing, "/proc/self/exe: " + error.message());
    return program.parent_path() / TAGS_MODULE_FROM_PROGRAM;
}

// The module stays loaded until the process ends: transfers on any thread
// may still be rendering with it.
track_tag_front_maker load_tag_writer()
{
    const std::string path = tag_module_path().lexically_normal().string();
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        throw engine_error(failure_kind::tag_writer_missing, ::dlerror());
    auto* entry = reinterpret_cast<decltype(&varnelto_track_tag_front_maker)>(::dlsym(module, k_track_tag_entry_name));
    if (!entry)
        throw engine_error(failure_kind::tag_writer_missing, path + ": no " + k_track_tag_entry_name);
    return entry();
}

// Initialised once, by whichever thread first asks; a load that throws is
// tried again at the next ask.
track_tag_front_maker tag_writer()
{
    static const track_tag_front_maker maker = load_tag_writer();
    return maker;
}

} // namespace

void require_track_tags()
{
    tag_writer();
}

std::optional<body_front> make_track_tag_front(const track_tag_fields& fields, std::string_view head, bool whole)
{
    return tag_writer()(fields, head, whole);
}
