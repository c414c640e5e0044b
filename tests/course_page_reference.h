// SPDX-License-Identifier: MIT
#pragma once

// The course page read the plain way: libxml2 builds the whole tree, then the
// two XPath expressions are evaluated on it. The page reader must find
// exactly what this finds, on every page, while keeping far less in memory.

#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct reference_page_result {
    // False when the parser gave no document; both optionals are then empty too.
    bool has_document = false;
    std::optional<std::string> script_address;
    std::optional<std::string> title;
};

inline reference_page_result read_course_page_whole(std::string_view page_bytes)
{
    struct doc_deleter {
        void operator()(xmlDoc* doc) const noexcept { xmlFreeDoc(doc); }
    };
    struct context_deleter {
        void operator()(xmlXPathContext* context) const noexcept { xmlXPathFreeContext(context); }
    };
    struct object_deleter {
        void operator()(xmlXPathObject* object) const noexcept { xmlXPathFreeObject(object); }
    };
    // Broken markup still gives a tree, nothing is loaded from the network or printed, and the
    // "UTF-8" passed below holds whatever charset the page declares.
    constexpr int options = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING
                            | HTML_PARSE_IGNORE_ENC;
    std::unique_ptr<xmlDoc, doc_deleter> doc(
        htmlReadMemory(page_bytes.data(), static_cast<int>(page_bytes.size()), nullptr, "UTF-8", options));
    reference_page_result result;
    if (!doc)
        return result;
    result.has_document = true;
    // Declared after the document so that it is destroyed first: it points into the document.
    std::unique_ptr<xmlXPathContext, context_deleter> context(xmlXPathNewContext(doc.get()));
    const auto first_match = [&](const char* expression) -> std::optional<std::string> {
        std::unique_ptr<xmlXPathObject, object_deleter> found(
            xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression), context.get()));
        if (!found || found->type != XPATH_NODESET || xmlXPathNodeSetIsEmpty(found->nodesetval))
            return std::nullopt;
        // libxml2 allocates this text for the caller, so it is copied and then released with
        // xmlFree.
        xmlChar* text = xmlNodeGetContent(xmlXPathNodeSetItem(found->nodesetval, 0));
        if (!text)
            return std::nullopt;
        std::string value(reinterpret_cast<const char*>(text));
        xmlFree(text);
        return value;
    };
    // The position counts script children within one inner div, not within the whole page.
    result.script_address = first_match("//div[@class='biaoqian1']/div/script[2]/@src");
    // Takes the first text node directly inside a title, not the joined text of its children.
    result.title = first_match("//head/title/text()");
    return result;
}
