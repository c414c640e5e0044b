/*
 * Turns the bytes of a course page into the address of its track script and its title. Encoding
 * and size are checked first, then libxml2 parses the bytes into a tree, and one XPath context
 * over that tree answers both queries. What libxml2 allocates is held by unique pointers whose
 * deleters call the matching free function, so a throw at a later step still releases it. A
 * missing address or title ends the read with read_error.
 */
#include "course_page.h"

#include "errors.h"
#include "utf8.h"

#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>

#include <climits>
#include <memory>
#include <optional>

namespace {

struct xml_doc_deleter {
    void operator()(xmlDoc* doc) const noexcept { xmlFreeDoc(doc); }
};
struct xpath_context_deleter {
    void operator()(xmlXPathContext* context) const noexcept { xmlXPathFreeContext(context); }
};
struct xpath_object_deleter {
    void operator()(xmlXPathObject* object) const noexcept { xmlXPathFreeObject(object); }
};
struct xml_string_deleter {
    void operator()(xmlChar* text) const noexcept { xmlFree(text); }
};
using xml_doc_ptr = std::unique_ptr<xmlDoc, xml_doc_deleter>;
using xpath_context_ptr = std::unique_ptr<xmlXPathContext, xpath_context_deleter>;
using xpath_object_ptr = std::unique_ptr<xmlXPathObject, xpath_object_deleter>;
using xml_string_ptr = std::unique_ptr<xmlChar, xml_string_deleter>;

// XPath counts from 1 and within each parent: this is the second script among the children of a
// div directly inside the marked one. The class attribute must equal the name exactly.
constexpr char k_script_xpath[] = "//div[@class='biaoqian1']/div/script[2]/@src";
constexpr char k_title_xpath[] = "//head/title/text()";

// The text of the first node the expression selects, in document order.
std::optional<std::string> first_match(xmlXPathContext* context, const char* expression)
{
    xpath_object_ptr result(xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression), context));
    // An expression that matches nothing can still yield an object, so its node set is checked
    // too, before its first node is taken.
    if (!result || result->type != XPATH_NODESET || xmlXPathNodeSetIsEmpty(result->nodesetval))
        return std::nullopt;
    // The node stays the document's; its content comes as a new string that must be freed.
    xml_string_ptr text(xmlNodeGetContent(xmlXPathNodeSetItem(result->nodesetval, 0)));
    if (!text)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(text.get()));
}

} // namespace

course_page read_course_page(std::string_view page_bytes)
{
    if (!is_valid_utf8(page_bytes))
        throw read_error(failure_kind::page_not_utf8, "course page is not UTF-8");
    // The parser takes the length as an int, so the cast below needs this bound.
    if (page_bytes.size() > static_cast<std::size_t>(INT_MAX))
        throw read_error(failure_kind::too_large, "course page is too large");

    // The bytes are known to be UTF-8, so a charset the page declares must not
    // switch the decoder; the page must never make the parser reach the network.
    constexpr int options = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR
                            | HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC;
    xml_doc_ptr doc(htmlReadMemory(page_bytes.data(), static_cast<int>(page_bytes.size()), nullptr,
                                   "UTF-8", options));
    if (!doc)
        throw read_error(failure_kind::no_track_list, "course page yields no document");

    // Declared after the document it points into, so it is freed first.
    xpath_context_ptr context(xmlXPathNewContext(doc.get()));
    if (!context)
        throw read_error(failure_kind::no_track_list, "cannot search the course page");

    auto script_address = first_match(context.get(), k_script_xpath);
    if (!script_address)
        throw read_error(failure_kind::no_track_list, "course page names no track script");
    auto title = first_match(context.get(), k_title_xpath);
    if (!title)
        throw read_error(failure_kind::no_track_list, "course page has no title");
    return {std::move(*script_address), std::move(*title)};
}
