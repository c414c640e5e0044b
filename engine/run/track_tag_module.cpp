// SPDX-License-Identifier: MIT
#include "engine/run/track_tag_module.h"

#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevector.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>

#include <memory>

namespace {

using TagLib::ByteVector;

// v2.3 has no UTF-8: UTF-16 with a byte-order mark is what it offers for
// text beyond Latin-1, and what the players that read only v2.3 take.
void set_text_frame(TagLib::ID3v2::Tag& tag, const char* id, const std::string& text)
{
    tag.removeFrames(id);
    auto frame = std::make_unique<TagLib::ID3v2::TextIdentificationFrame>(ByteVector(id), TagLib::String::UTF16);
    frame->setText(TagLib::String(text, TagLib::String::UTF8));
    tag.addFrame(frame.release());
}

std::string render_tag(TagLib::ID3v2::Tag& tag, const track_tag_fields& fields)
{
    set_text_frame(tag, "TIT2", fields.title);
    set_text_frame(tag, "TALB", fields.course_title);
    set_text_frame(tag, "TRCK", std::to_string(fields.position) + "/" + std::to_string(fields.track_count));
    const ByteVector rendered = tag.render(TagLib::ID3v2::v3);
    return std::string(rendered.data(), rendered.size());
}

body_front new_tag_front(const track_tag_fields& fields)
{
    TagLib::ID3v2::Tag tag;
    return {.bytes = render_tag(tag, fields), .replaced = 0};
}

// `own` is the body's whole leading tag, read as TagLib reads one at the
// start of a file.
body_front merged_tag_front(const track_tag_fields& fields, std::string_view own)
{
    TagLib::ByteVectorStream stream(ByteVector(own.data(), static_cast<unsigned int>(own.size())));
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
    return {.bytes = render_tag(*tag, fields), .replaced = own.size()};
}

std::optional<body_front> make_front(const track_tag_fields& fields, std::string_view head, bool whole)
{
    const std::size_t header_size = TagLib::ID3v2::Header::size();
    if (head.size() < header_size)
        return whole ? std::optional(new_tag_front(fields)) : std::nullopt;
    const ByteVector header_bytes(head.data(), static_cast<unsigned int>(header_size));
    const TagLib::ID3v2::Header header(header_bytes);
    if (!header_bytes.startsWith(TagLib::ID3v2::Header::fileIdentifier()) || header.tagSize() == 0)
        return new_tag_front(fields);
    const std::size_t own_size = header.completeTagSize();
    if (head.size() >= own_size)
        return merged_tag_front(fields, head.substr(0, own_size));
    // A tag that claims more than the whole body is no tag to keep.
    return whole ? std::optional(new_tag_front(fields)) : std::nullopt;
}

} // namespace

extern "C" __attribute__((visibility("default"))) track_tag_front_maker varnelto_track_tag_front_maker()
{
    return &make_front;
}
