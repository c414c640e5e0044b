// SPDX-License-Identifier: MIT
#include "engine/disk/disk_names.h"

#include "engine/disk/name_hash.h"
#include "engine/status_texts.h"
#include "engine/utf8.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <random>

namespace {

constexpr std::string_view k_track_suffix = ".mp3";

// Magic numbers of the file systems that take only Windows' names.
constexpr std::array<unsigned long, 7> k_windows_file_systems = {
    MSDOS_SUPER_MAGIC, // FAT in the kernel
    0x2011BAB0,        // exFAT in the kernel
    0x5346544E,        // NTFS (ntfs)
    0x7366746E,        // NTFS (ntfs3)
    SMB_SUPER_MAGIC,
    0xFF534D42, // CIFS
    0xFE534D42, // SMB2
};
constexpr unsigned long k_fuse_magic = 0x65735546;

bool is_html_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::string replace_separators(std::string_view title)
{
    std::string name(title);
    std::replace(name.begin(), name.end(), '/', '_');
    std::replace(name.begin(), name.end(), '\\', '_');
    return name;
}

// The full-width form of a character Windows refuses in names, or nothing.
std::string_view full_width_form(char c)
{
    switch (c) {
    case '"': return "＂";
    case '*': return "＊";
    case ':': return "：";
    case '<': return "＜";
    case '>': return "＞";
    case '?': return "？";
    case '|': return "｜";
    default: return {};
    }
}

std::string map_refused_characters(std::string_view name)
{
    std::string mapped;
    mapped.reserve(name.size());
    for (const char c : name) {
        if (const auto wide = full_width_form(c); !wide.empty())
            mapped += wide;
        else if (c != '\0' && static_cast<unsigned char>(c) < 0x20)
            mapped += ' ';
        else
            mapped += c;
    }
    return mapped;
}

bool is_reserved_device_name(std::string_view base)
{
    std::string upper(base);
    for (char& c : upper)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL")
        return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1'
           && upper[3] <= '9';
}

// A "_" behind a reserved device name, before any extension: "CON.mp3" is as
// reserved as "CON".
void unreserve(std::string& name)
{
    const auto dot = name.find('.');
    const std::string_view base = std::string_view(name).substr(0, dot);
    if (is_reserved_device_name(base))
        name.insert(base.size(), "_");
}

void drop_trailing_dots_and_blanks(std::string& name)
{
    while (!name.empty() && (name.back() == '.' || name.back() == ' '))
        name.pop_back();
}

bool is_dots_only_or_empty(std::string_view name)
{
    return name.empty() || name == "." || name == "..";
}

// "~" and eight hexadecimal digits of a hash of the whole name.
constexpr std::size_t k_cut_mark_bytes = 9;

std::string cut_mark(std::string_view name)
{
    return "~" + hex_name_hash(name, k_cut_mark_bytes - 1);
}

// Whether a cut name keeps a mark of what was cut off.
enum class cut_names { plain, marked };

// The title as one name of at most `name_max` bytes, under `rules`. A marked
// cut keeps a hash of the whole name behind what fits, where at least as much
// of the title as the mark itself is left, so titles that differ only past the
// limit do not become one file.
std::string make_stem(std::string_view title, std::size_t name_max, const name_rules& rules, cut_names cut)
{
    std::string name = replace_separators(title);
    if (rules.windows_only) {
        name = map_refused_characters(name);
        unreserve(name);
    }
    std::string mark;
    if (cut == cut_names::marked && name.size() > name_max && name_max >= 2 * k_cut_mark_bytes)
        mark = cut_mark(name);
    name = std::string(utf8_prefix(name, name_max - mark.size()));
    if (rules.windows_only)
        drop_trailing_dots_and_blanks(name);
    return name + mark;
}

// The type /proc/self/mountinfo gives the mount holding `folder`, such as
// "fuseblk" or "fuse.sshfs"; empty when it cannot be told.
std::string mount_type_of(const std::string& folder)
{
    struct stat where {};
    if (::stat(folder.c_str(), &where) != 0)
        return {};
    const std::string device = std::to_string(major(where.st_dev)) + ":" + std::to_string(minor(where.st_dev));
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        // "36 35 98:0 /root /mnt rw - ext3 /dev/root rw": the device is the third field.
        std::istringstream fields(line);
        std::string id, parent, mounted_device;
        fields >> id >> parent >> mounted_device;
        if (mounted_device != device)
            continue;
        const auto separator = line.find(" - ");
        if (separator == std::string::npos)
            return {};
        std::istringstream rest(line.substr(separator + 3));
        std::string type;
        rest >> type;
        return type;
    }
    return {};
}

// FUSE drivers of whole disks (fuseblk: ntfs-3g, exfat-fuse) serve Windows'
// file systems. ntfs-3g takes any name a probe tries, yet Windows refuses
// what it wrote; so do the drivers that name themselves by type.
bool is_windows_disk_driver(const std::string& folder)
{
    const std::string type = mount_type_of(folder);
    return type == "fuseblk" || type == "fuse.ntfs-3g" || type == "fuse.lowntfs-3g" || type == "fuse.exfat"
           || type == "fuse.exfat-fuse";
}

// Whether the file system holding `folder` refuses a name Windows refuses;
// FUSE file systems say nothing of what they are, so one is asked by creating
// a hidden file with such a name.
bool refuses_windows_names(const std::string& folder)
{
    thread_local std::mt19937_64 random{std::random_device{}()};
    const std::string probe = folder + "/.name-probe-" + std::to_string(random()) + ":?";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        ::unlink(probe.c_str());
        return false;
    }
    return is_refused_name(errno);
}

} // namespace

std::size_t name_max_in(const std::string& folder)
{
    const long reported = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return reported > 0 ? static_cast<std::size_t>(reported) : k_default_name_max;
}

name_rules name_rules_in(const std::string& folder)
{
    name_rules rules;
    rules.name_max = name_max_in(folder);
    struct statfs file_system {};
    if (::statfs(folder.c_str(), &file_system) != 0)
        return rules;
    const auto type = static_cast<unsigned long>(file_system.f_type);
    rules.windows_only = std::find(k_windows_file_systems.begin(), k_windows_file_systems.end(), type)
                             != k_windows_file_systems.end()
                         || (type == k_fuse_magic
                             && (is_windows_disk_driver(folder) || refuses_windows_names(folder)));
    return rules;
}

bool is_refused_name(int error)
{
    // exfat-fuse answers ENOENT for a name it will not take.
    return error == EINVAL || error == ENOENT || error == EILSEQ;
}

std::string collapse_blanks(std::string_view title)
{
    std::string collapsed;
    collapsed.reserve(title.size());
    bool blank_pending = false;
    for (const char c : title) {
        if (is_html_blank(c)) {
            blank_pending = !collapsed.empty();
            continue;
        }
        if (blank_pending)
            collapsed += ' ';
        blank_pending = false;
        collapsed += c;
    }
    return collapsed;
}

std::string make_name_component(std::string_view title, const name_rules& rules)
{
    const std::string name = make_stem(collapse_blanks(title), rules.name_max, rules, cut_names::plain);
    if (is_dots_only_or_empty(name))
        return std::string(utf8_prefix(make_untitled_course_name(), rules.name_max));
    return name;
}

namespace {

// A track's file name with `prefix` before its title, the title cut so that
// the prefix and ".mp3" stay.
std::string track_file_name_after(std::string_view prefix, std::string_view track_title, std::size_t position,
                                  const name_rules& rules)
{
    std::string unquoted;
    unquoted.reserve(track_title.size());
    for (char c : collapse_blanks(track_title))
        if (c != '\'')
            unquoted += c;
    // The title without quotes may have blanks left at its ends.
    unquoted = collapse_blanks(unquoted);
    const std::size_t fixed = k_track_suffix.size() + prefix.size();
    const std::size_t stem_max = rules.name_max > fixed ? rules.name_max - fixed : 0;
    std::string stem = make_stem(unquoted, stem_max, rules, cut_names::marked);
    if (is_dots_only_or_empty(stem)) {
        const std::string by_position = make_untitled_track_name(position);
        stem = utf8_prefix(by_position, stem_max);
    }
    return std::string(prefix) + stem + std::string(k_track_suffix);
}

} // namespace

std::string make_track_file_name(std::string_view track_title, std::size_t position, const name_rules& rules)
{
    return track_file_name_after({}, track_title, position, rules);
}

std::string make_numbered_track_file_name(std::string_view track_title, std::size_t position,
                                          std::size_t track_count, const name_rules& rules)
{
    const std::size_t width = std::max<std::size_t>(2, std::to_string(track_count).size());
    std::string number = std::to_string(position);
    number.insert(0, width > number.size() ? width - number.size() : 0, '0');
    return track_file_name_after(number + " - ", track_title, position, rules);
}
