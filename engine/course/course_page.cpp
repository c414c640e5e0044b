// SPDX-License-Identifier: MIT
#include "engine/course/course_page.h"

#include "engine/c_handle.h"
#include "engine/errors.h"
#include "engine/utf8.h"

#include <libxml/HTMLparser.h>
#include <libxml/SAX2.h>
#include <libxml/xpath.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>

// The page is parsed by libxml2's own tree builder, so it takes the shape the
// lenient parser always gives it, but the tree is pruned while it grows: only
// the open elements and the few nodes that can still change what the two
// look-ups find stay in memory. A whole tree of a page of small tags takes
// about forty times the page's size.
//
// What is found must be what these expressions find on the whole tree:
//   //div[@class='biaoqian1']/div/script[2]/@src   (the first result)
//   //head/title/text()                             (the first result)
// The first is decided when a script element starts: its parent, its
// grandparent and the scripts before it are open or counted then. The second
// is decided when a title ends, or by the same expression on what is left of
// the tree when the page ends with a title still open.

namespace {

// xmlFree is a pointer libxml2 may be set up with, not a function.
void free_xml_text(xmlChar* text)
{
    xmlFree(text);
}

using xml_doc_ptr = c_handle<xmlDoc, xmlFreeDoc>;
using html_parser_ptr = c_handle<htmlParserCtxt, htmlFreeParserCtxt>;
using xpath_context_ptr = c_handle<xmlXPathContext, xmlXPathFreeContext>;
using xpath_object_ptr = c_handle<xmlXPathObject, xmlXPathFreeObject>;
using xml_string_ptr = c_handle<xmlChar, free_xml_text>;

constexpr char k_title_xpath[] = "//head/title/text()";

struct page_look_ups {
    std::optional<std::string> script_address;
    std::optional<std::string> title;
};

std::string text_of(const xmlNode* node)
{
    xml_string_ptr text(xmlNodeGetContent(node));
    return text ? std::string(reinterpret_cast<const char*>(text.get())) : std::string();
}

bool is_element(const xmlNode* node, const char* name)
{
    return node && node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, BAD_CAST name);
}

bool is_page_title(const xmlNode* node)
{
    return is_element(node, "title") && is_element(node->parent, "head");
}

// The attribute itself, as the expressions see it: no DTD defaults.
const xmlAttr* attribute_of(const xmlNode* element, const char* name)
{
    for (const xmlAttr* attribute = element->properties; attribute; attribute = attribute->next)
        if (!attribute->ns && xmlStrEqual(attribute->name, BAD_CAST name))
            return attribute;
    return nullptr;
}

const xmlNode* first_text_child(const xmlNode* parent)
{
    for (const xmlNode* child = parent->children; child; child = child->next)
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)
            return child;
    return nullptr;
}

xmlParserCtxt* parser_of(void* context) { return static_cast<xmlParserCtxt*>(context); }

page_look_ups& look_ups_of(void* context) { return *static_cast<page_look_ups*>(parser_of(context)->_private); }

// Where the parser adds its next node: the open element, or the document.
xmlNode* current_parent(void* context)
{
    xmlParserCtxt* parser = parser_of(context);
    return parser->node ? parser->node : reinterpret_cast<xmlNode*>(parser->myDoc);
}

void stop_when_both_found(void* context)
{
    const page_look_ups& found = look_ups_of(context);
    if (found.script_address && found.title)
        xmlStopParser(parser_of(context));
}

// The first text of a page title still open around `node` that comes before
// it; of several, the outermost one's, which comes first in the whole tree.
const xmlNode* earlier_open_title_text(const xmlNode* node)
{
    const xmlNode* earliest = nullptr;
    for (const xmlNode *branch = node, *above = node->parent; above; branch = above, above = above->parent) {
        if (!is_page_title(above))
            continue;
        for (const xmlNode* child = above->children; child && child != branch; child = child->next)
            if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
                earliest = child;
                break;
            }
    }
    return earliest;
}

// Takes the page title from `node`, or the first one inside it, when it is the
// first page title with a text to leave the tree. Titles end, or are freed,
// in the order the whole tree lists them, but for a title inside another:
// the inner one ends first, after the outer one's text.
void take_title(void* context, const xmlNode* node)
{
    page_look_ups& found = look_ups_of(context);
    if (found.title)
        return;
    if (!is_page_title(node)) {
        for (const xmlNode* child = node->children; child && !found.title; child = child->next)
            if (child->type == XML_ELEMENT_NODE)
                take_title(context, child);
        return;
    }
    if (const xmlNode* text = first_text_child(node)) {
        const xmlNode* earlier = earlier_open_title_text(node);
        found.title = text_of(earlier ? earlier : text);
        stop_when_both_found(context);
    }
}

// Frees `node`, first taking the page title from it or from inside it: the
// parser closes some elements without telling (a misplaced head tag closes
// the title before it so).
void free_node(void* context, xmlNode* node)
{
    take_title(context, node);
    xmlUnlinkNode(node);
    xmlFreeNode(node);
}

// Frees the children of `parent` that nothing can read any more: all but the
// last one, which the parser may still extend or merge text into, and a page
// title's first text.
void drop_finished_children(void* context, xmlNode* parent)
{
    if (!parent)
        return;
    const xmlNode* kept = is_page_title(parent) ? first_text_child(parent) : nullptr;
    xmlNode* child = parent->children;
    while (child && child != parent->last) {
        xmlNode* next = child->next;
        if (child != kept && child->type != XML_DTD_NODE)
            free_node(context, child);
        child = next;
    }
}

// Counts one more script among an element's children and returns how many
// there are so far; the count is kept in the node's field for the
// application's use.
std::uintptr_t count_script_child(xmlNode* element)
{
    const std::uintptr_t count = reinterpret_cast<std::uintptr_t>(element->_private) + 1;
    element->_private = reinterpret_cast<void*>(count);
    return count;
}

void on_start_element(void* context, const xmlChar* name, const xmlChar** attributes)
{
    xmlParserCtxt* parser = parser_of(context);
    // No other attribute is ever read; leaving them out keeps a tag of
    // thousands of attributes from costing a node each. Both are kept on
    // every element, as the tree names an element by the part of its tag
    // after a prefix ("h:script" is a script), which only the tree builder
    // decides. libxml2 reads attributes in pairs and reads the pair after
    // the last name too, so the list ends with a whole pair of nulls.
    const xmlChar* kept[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    int kept_count = 0;
    bool has_class = false;
    bool has_source = false;
    for (int i = 0; attributes && attributes[i]; i += 2) {
        const bool is_class = xmlStrEqual(attributes[i], BAD_CAST "class");
        if (!is_class && !xmlStrEqual(attributes[i], BAD_CAST "src"))
            continue;
        bool& seen = is_class ? has_class : has_source;
        if (seen)
            continue;
        seen = true;
        kept[kept_count++] = attributes[i];
        kept[kept_count++] = attributes[i + 1];
    }
    xmlNode* const parent = parser->node;
    xmlSAX2StartElement(context, name, kept_count ? kept : nullptr);
    xmlNode* const element = parser->node;
    if (!element || element == parent)
        return;
    drop_finished_children(context, element->parent);

    page_look_ups& found = look_ups_of(context);
    if (found.script_address || !is_element(element, "script") || !is_element(parent, "div"))
        return;
    if (count_script_child(parent) != 2)
        return;
    const xmlNode* block = parent->parent;
    const xmlAttr* marking = is_element(block, "div") ? attribute_of(block, "class") : nullptr;
    if (!marking || text_of(reinterpret_cast<const xmlNode*>(marking)) != "biaoqian1")
        return;
    if (const xmlAttr* source = attribute_of(element, "src")) {
        found.script_address = text_of(reinterpret_cast<const xmlNode*>(source));
        stop_when_both_found(context);
    }
}

void on_end_element(void* context, const xmlChar* name)
{
    xmlParserCtxt* parser = parser_of(context);
    xmlNode* const element = parser->node;
    xmlSAX2EndElement(context, name);
    if (!element || element == parser->node)
        return;
    // The title is looked for in the whole closed element at once; nothing
    // inside it is read again.
    take_title(context, element);
    while (xmlNode* child = element->children) {
        xmlUnlinkNode(child);
        xmlFreeNode(child);
    }
    drop_finished_children(context, current_parent(context));
}

void on_characters(void* context, const xmlChar* text, int length)
{
    xmlSAX2Characters(context, text, length);
    drop_finished_children(context, current_parent(context));
}

void on_cdata(void* context, const xmlChar* text, int length)
{
    xmlSAX2CDataBlock(context, text, length);
    drop_finished_children(context, current_parent(context));
}

void on_comment(void* context, const xmlChar* text)
{
    xmlSAX2Comment(context, text);
    drop_finished_children(context, current_parent(context));
}

void on_processing_instruction(void* context, const xmlChar* target, const xmlChar* data)
{
    xmlSAX2ProcessingInstruction(context, target, data);
    drop_finished_children(context, current_parent(context));
}

} // namespace

course_page read_course_page(std::string_view page_bytes)
{
    if (!is_valid_utf8(page_bytes))
        throw read_error(failure_kind::page_not_utf8, "course page is not UTF-8");
    if (page_bytes.size() > static_cast<std::size_t>(INT_MAX))
        throw read_error(failure_kind::too_large, "course page is too large");
    // libxml2 makes no document of no bytes.
    if (page_bytes.empty())
        throw read_error(failure_kind::no_track_list, "course page yields no document");

    html_parser_ptr parser(htmlNewParserCtxt());
    if (!parser)
        throw std::bad_alloc();
    xmlSAXHandler& handler = *parser->sax;
    handler.startElement = on_start_element;
    handler.endElement = on_end_element;
    handler.characters = on_characters;
    handler.cdataBlock = on_cdata;
    handler.comment = on_comment;
    handler.processingInstruction = on_processing_instruction;
    page_look_ups found;
    parser->_private = &found;

    // The bytes are known to be UTF-8, so a charset the page declares must not
    // switch the decoder; the page must never make the parser reach the network.
    constexpr int options = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR
                            | HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC;
    xml_doc_ptr doc(htmlCtxtReadMemory(parser.get(), page_bytes.data(), static_cast<int>(page_bytes.size()),
                                       nullptr, "UTF-8", options));
    if (!doc)
        throw read_error(failure_kind::no_track_list, "course page yields no document");
    if (!found.script_address)
        throw read_error(failure_kind::no_track_list, "course page names no track script");

    if (!found.title) {
        // A title still open when the page ended is still in the tree.
        xpath_context_ptr context(xmlXPathNewContext(doc.get()));
        if (!context)
            throw std::bad_alloc();
        xpath_object_ptr result(xmlXPathEvalExpression(BAD_CAST k_title_xpath, context.get()));
        if (result && result->type == XPATH_NODESET && !xmlXPathNodeSetIsEmpty(result->nodesetval))
            found.title = text_of(xmlXPathNodeSetItem(result->nodesetval, 0));
    }
    if (!found.title)
        throw read_error(failure_kind::page_without_title, "course page has no title");
    return {std::move(*found.script_address), std::move(*found.title)};
}
