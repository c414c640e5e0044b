// SPDX-License-Identifier: MIT
#include "course_fixture.h"
#include "course_page_reference.h"

#include "engine/course/course_page.h"
#include "engine/errors.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// A page with the given head content and body content.
std::string page(const std::string& head, const std::string& body)
{
    // Both arguments go in as raw markup, unescaped, so a case can pass broken or missing
    // elements; the skeleton around them is always complete. Pages that need an incomplete
    // skeleton are written out by hand instead.
    return "<!DOCTYPE html><html><head>" + head + "</head><body>" + body + "</body></html>";
}

// A marking block: the outer div with the given class attribute around an
// inner div holding the given scripts.
std::string block(const std::string& class_value, const std::string& inner)
{
    // The class value is placed between double quotes exactly as given, so a leading blank or a
    // second class reaches the parser unchanged. It must not contain a double quote itself, which
    // would end the attribute early.
    return "<div class=\"" + class_value + "\"><div>" + inner + "</div></div>";
}

// The title for rows that test something else; those rows that succeed expect its text, 课程, back.
const std::string k_title = "<title>课程</title>";

// Builds deep nesting from an opening tag. The elements are left unclosed, so everything appended
// after the result lies inside all of them. A count of zero gives an empty string.
std::string repeat_text(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}
// The two addresses differ so that a result tells which script was taken: the look-up wants the
// second one, /two.js, and an answer of /one.js would mean the position was counted wrongly.
const std::string k_two_scripts = "<script src=\"/one.js\"></script><script src=\"/two.js\"></script>";

// Rows are filled by position and unpacked by position in the loop below, so a change in the order
// of these members must be made in the rows and in the loop's binding as well.
struct page_case {
    const char* name;
    std::string page;
    // The src value with its entities decoded but not resolved against any address: a relative
    // address with a blank in it is expected back in that same form.
    std::string want_script;
    // Compared byte for byte, including blanks and line breaks at either end.
    std::string want_title;
};

// Rows said to yield nothing mean that the one block contributes no address, not that the page
// fails. With one script in the first block and two in the next, the search goes on and returns
// /two.js from the next block.
TEST(read_course_page, finds_the_script_address_and_the_title)
{
    // The position counts script elements among the children of one inner div and skips other
    // elements. In the row with p, script, span, script, script, the second script is the fourth
    // child, and /two.js is right. The row declaring gb2312 holds UTF-8 bytes, so it passes only
    // if the declaration inside the page is ignored.
    const std::vector<page_case> cases = {
        {"site layout", make_course_page("中文课程", "https://h/js/list.js"), "https://h/js/list.js", "中文课程"},
        {"second script child, not second child",
         page(k_title, block("biaoqian1", "<p>x</p><script src=\"/one.js\"></script><span></span>"
                                          "<script src=\"/two.js\"></script><script src=\"/three.js\"></script>")),
         "/two.js", "课程"},
        {"address taken as written, entities decoded",
         page(k_title, block("biaoqian1", "<script></script><script src=\"js/a b.js?x=1&amp;y=2\"></script>")),
         "js/a b.js?x=1&y=2", "课程"},
        {"block deep in the page",
         page(k_title, "<main><section>" + block("biaoqian1", k_two_scripts) + "</section></main>"), "/two.js",
         "课程"},
        {"first of two good blocks",
         page(k_title, block("biaoqian1", k_two_scripts)
                           + block("biaoqian1", "<script></script><script src=\"/later.js\"></script>")),
         "/two.js", "课程"},
        {"first block with one script yields nothing",
         page(k_title, block("biaoqian1", "<script src=\"/only.js\"></script>") + block("biaoqian1", k_two_scripts)),
         "/two.js", "课程"},
        {"first block whose second script lacks src yields nothing",
         page(k_title, block("biaoqian1", "<script src=\"/a.js\"></script><script></script>")
                           + block("biaoqian1", k_two_scripts)),
         "/two.js", "课程"},
        {"block with another class before the exact one",
         page(k_title, block("biaoqian1 wide", "<script></script><script src=\"/no.js\"></script>")
                           + block("biaoqian1", k_two_scripts)),
         "/two.js", "课程"},
        {"title blanks and line breaks kept", page("<title>\n  第一 课 \t\n</title>", block("biaoqian1", k_two_scripts)),
         "/two.js", "\n  第一 课 \t\n"},
        {"title of one blank", page("<title> </title>", block("biaoqian1", k_two_scripts)), "/two.js", " "},
        {"fragment without html, head and body elements",
         "<title>t</title>" + block("biaoqian1", k_two_scripts), "/two.js", "t"},
        {"entities in the title decoded",
         page("<title>A &amp; B &lt;1&gt; &#20013;&#x6587;</title>", block("biaoqian1", k_two_scripts)), "/two.js",
         "A & B <1> 中文"},
        {"UTF-8 page declaring gb2312 keeps its Chinese title",
         page("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
              "<meta charset=\"gb2312\"><title>中文课程</title>",
              block("biaoqian1", k_two_scripts)),
         "/two.js", "中文课程"},
    };
    for (const auto& [name, bytes, want_script, want_title] : cases) {
        SCOPED_TRACE(name);
        // Declared outside the assertion because the macro puts its statement in a block of its
        // own; a variable declared in there would be gone before the comparisons below.
        course_page found;
        // An exception here ends the whole test, since there would be no result to compare; the
        // rows after it are then not run.
        ASSERT_NO_THROW(found = read_course_page(bytes));
        EXPECT_EQ(found.script_address, want_script);
        EXPECT_EQ(found.title, want_title);
    }
}

// The class attribute must equal biaoqian1 as a whole string. Containing it as one of several
// classes, differing in case or carrying a blank all count as no match, unlike a class selector in
// a style sheet.
TEST(read_course_page, fails_without_an_exact_block_a_second_script_or_a_title)
{
    // Except for the empty body, each row spoils one thing in an otherwise good page, so a failure
    // points at one requirement. The GB2312 title is not valid UTF-8: its first byte, d6,
    // announces a two-byte character, but d0 cannot be a continuation byte.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"two classes in the attribute", page(k_title, block("biaoqian1 other", k_two_scripts))},
        {"class differs in case", page(k_title, block("Biaoqian1", k_two_scripts))},
        {"class with a leading blank", page(k_title, block(" biaoqian1", k_two_scripts))},
        {"only one script", page(k_title, block("biaoqian1", "<script src=\"/one.js\"></script>"))},
        {"second script without src",
         page(k_title, block("biaoqian1", "<script src=\"/one.js\"></script><script></script>"))},
        {"scripts not in a direct inner div",
         page(k_title, "<div class=\"biaoqian1\"><section><div>" + k_two_scripts + "</div></section></div>")},
        {"no title element", page("<meta charset=\"utf-8\">", block("biaoqian1", k_two_scripts))},
        {"empty title", page("<title></title>", block("biaoqian1", k_two_scripts))},
        // GB2312 bytes of "中文课程", declared as such: still not UTF-8.
        {"GB2312 page",
         page("<meta charset=\"gb2312\"><title>\xd6\xd0\xce\xc4\xbf\xce\xb3\xcc</title>",
              block("biaoqian1", k_two_scripts))},
        {"empty body", ""},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // Only read_error counts; another exception type fails the row. The remaining rows still
        // run after a mismatch.
        EXPECT_THROW(read_course_page(bytes), read_error);
    }
}

// What the page reader makes of a page, in the form the whole-tree reader gives.
reference_page_result read_lean(std::string_view bytes)
{
    // Starts as "no document, nothing found", and each outcome below fills in only what it proves.
    reference_page_result result;
    try {
        const course_page found = read_course_page(bytes);
        result = {true, found.script_address, found.title};
    } catch (const read_error& failure) {
        // The message is the only sign of how far the reader got, so the two texts compared here
        // must match the reader's own wording exactly. If the reader's messages are reworded,
        // these comparisons must follow, or correct failures will be reported as differences from
        // the tree.
        const std::string what = failure.what();
        // Every other read_error means that a document was there. A page with no script address
        // thus becomes a document with neither address nor title.
        result.has_document = what != "course page yields no document";
        // The script address is looked up first: a page without one fails
        // before its title is looked at.
        if (what == "course page has no title")
            result.script_address = "(found)";
    }
    return result;
}

// The whole-tree answer in the same form: a failing page tells only how far
// the look-ups got.
reference_page_result read_whole(std::string_view bytes)
{
    // Unlike the page reader, this evaluates both expressions whatever the first one gives, so its
    // answer may hold more than a failing reader can tell. The surplus is removed below before the
    // two are compared.
    reference_page_result result = read_course_page_whole(bytes);
    if (!result.script_address || !result.title) {
        if (result.script_address)
            result.script_address = "(found)";
        else
            result.title.reset();
    }
    return result;
}

// All three parts are checked even when an earlier one differs, so one run shows the full
// disagreement. Neither side holds a written expectation: the whole tree decides what is right.
void expect_same_as_whole_tree(const std::string& bytes)
{
    const reference_page_result lean = read_lean(bytes);
    const reference_page_result whole = read_whole(bytes);
    EXPECT_EQ(lean.has_document, whole.has_document);
    EXPECT_EQ(lean.script_address, whole.script_address);
    EXPECT_EQ(lean.title, whole.title);
}

// Pages that make the parser close, imply, merge or drop nodes: the reader
// must find what the whole tree holds, in each.
TEST(read_course_page, finds_what_the_whole_tree_holds)
{
    const std::string scripts = "<script src=\"/1.js\"></script><script src=\"/2.js\"></script>";
    // The rows carry no expected results, so a page can be added without working out by hand how
    // the parser repairs it. Zero bytes are added through a counted string, because a plain
    // literal would end at the first of them.
    const std::vector<std::string> pages = {
        "",
        " ",
        "<title>x</title>",
        "<html><head> <title> <!--c--> a <b>x</b> t&amp;u</title></head></html>" + block("biaoqian1", scripts),
        "<title></title><title>second</title>" + block("biaoqian1", scripts),
        "<title>a<!--x-->b</title>" + block("biaoqian1", scripts),
        "<title>a<?pi x?>b</title>" + block("biaoqian1", scripts),
        "<title><b>bold</b> after</title>" + block("biaoqian1", scripts),
        "<title>unclosed" + block("biaoqian1", scripts),
        block("biaoqian1", scripts) + "<title>late</title>",
        "<head></head><head><title>second head</title></head>" + block("biaoqian1", scripts),
        "<body><title>in body</title></body>" + block("biaoqian1", scripts),
        "<title>t</title><div class=biaoqian1><div><script src=a></script><p><script src=b></script></div></div>",
        "<title>t</title><div class=biaoqian1><div><script src=a><script src=b></script></div></div>",
        "<title>t</title><div class=\"biaoqian1\" class=\"x\"><div>" + scripts + "</div></div>",
        "<title>t</title><div class=\"x\" class=\"biaoqian1\"><div>" + scripts + "</div></div>",
        "<title>t</title><div class=biaoqian1><div class=biaoqian1><div>" + scripts + "</div></div></div>",
        "<title>t</title><div class=biaoqian1><div><script src></script><script src></script></div></div>",
        "<title>t</title><div class=biaoqian1><div><script src=1></script><script></script><script src=3></script>",
        "<title>t</title><div class=biaoqian1><div><script></script><script src=\"&#x41;&amp;\"></script></div></div>",
        "<title>t</title><div class=biaoqian1><table><div>" + scripts + "</div></table></div>",
        "<title>t</title><div class=biaoqian1><div><script>a</script><style></style><script src=s></script></div>",
        "<title>t</title><div class=biaoqian1><div><script src=1></script><div></div><script src=2></script>",
        "<title>t</title><DIV CLASS=biaoqian1><DIV><SCRIPT SRC=1></SCRIPT><SCRIPT SRC=2></SCRIPT></DIV></DIV>",
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"><html> <head> <title>\n t \n</title> </head><body> "
            + block("biaoqian1", scripts) + " </body></html>",
        "<title>" + std::string(100000, 'x') + "</title>" + block("biaoqian1", scripts),
        "<title>t</title>" + std::string(300, '\0') + block("biaoqian1", scripts),
        // Deeper than the tree builder goes: it stops there.
        "<title>t</title>" + repeat_text("<div>", 300) + block("biaoqian1", scripts),
        repeat_text("<div>", 255) + "<title>deep</title>" + block("biaoqian1", scripts),
        repeat_text("<span>", 254) + block("biaoqian1", scripts) + "<head><title>t</title>",
        // A misplaced head tag closes the title before it without telling.
        "<div class=\"biaoqian1\"><div><script></script><script src></body><head><title>><head",
        "<div class=biaoqian1><div>" + scripts + "</div></div></body><head><title>t</title><head><title>u",
        // A stray html tag inside the title, then the title closed by a misspelt end tag (fuzz finding).
        "<html><head><title>中文课<html0<he3333d>><div class=\"biaoqian1\"程</tiUle>y><div class=\"biaoqian1\">"
        "<div><script src=><div><script src=\"/a.js\"></scripT><h:script src=\"htqi\"/a.ol\"></script>"
        "<scirpt src=\"htsrcan1\"><div><scrip=\"htt src=\"/a.jst\"></scripT><she3333d>><div class=\"biaoqian1\">"
        "<div><scrippt src=\"/a.js\"></scripT>:<h:s/c",
        // A title inside a title (a prefixed head is a head to the tree, not to the parser): the outer
        // one's text comes first, though the inner one ends first (fuzz finding).
        "<html><head><title>outer<x><h:head><title>inner</title></h:head></x></title></head>"
            + block("biaoqian1", scripts),
        "<html><head><title><x><h:head><title>inner</title></h:head></x>outer</title></head>"
            + block("biaoqian1", scripts),
    };
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // The pages have no names, so the index and the opening bytes identify one. The cut at 120
        // bytes matters for the row whose title alone is 100000 bytes long.
        SCOPED_TRACE("page " + std::to_string(i) + ": " + pages[i].substr(0, 120));
        expect_same_as_whole_tree(pages[i]);
    }
}

// Pages assembled at random from pieces that matter to the two look-ups or
// to how the parser shapes the tree.
TEST(read_course_page, finds_what_the_whole_tree_holds_in_assembled_pages)
{
    // Opening and closing tags are separate pieces, so most draws leave elements unclosed or
    // closed out of order. Since a piece is picked by its index modulo the size of this list,
    // adding, removing or moving one changes the pages that the fixed seed produces.
    const std::vector<std::string> pieces = {
        "<div class=\"biaoqian1\">", "<div class='biaoqian1 x'>", "<div class=biaoqian1>", "<div>", "</div>",
        "<script src=\"/a.js\">", "<script>", "</script>", "<script src=/b.js></script>", "<script src></script>",
        "<head>", "</head>", "<title>", "</title>", " ", "\n", "text", "课", "<!--c-->", "<?pi x?>", "<b>", "</b>",
        "<p>", "</p>", "<br>", "<html>", "</html>", "<body>", "</body>", "<table><tr><td>", "&amp;", "&#20013;",
        "<![CDATA[x]]>", "<!DOCTYPE html>", "<style>s</style>", "<meta charset=gb2312>", "<span>", "</span>",
        "<textarea>", "</textarea>", "<li>", "<option>", "<frameset>", "<noscript>", "<a href=x>", "</a>", "<",
        "&", "<title/>", "<div\n class=biaoqian1\n>", "<h:script src=/c.js>", "<h:div class=biaoqian1>",
        "<xml:script src=/x.js>", "<xml:div class=biaoqian1>", "<h:title>", "<xml:title>", "<h:head>", "</h:div>",
    };
    // The seed is fixed and the standard defines this generator's sequence, so each run assembles
    // the same pages and a failure can be repeated.
    std::mt19937 random(20261215);
    for (int round = 0; round < 3000; ++round) {
        std::string page;
        // The remainder is 0 to 59, so a page has 1 to 60 pieces and is never empty. A plain
        // remainder is used here and below; the standard distributions may give different numbers
        // in different libraries.
        const int length = 1 + static_cast<int>(random() % 60);
        for (int i = 0; i < length; ++i)
            page += pieces[random() % pieces.size()];
        // The whole page is printed, as it can be copied into the fixed list above once it has
        // shown a difference.
        SCOPED_TRACE(page);
        expect_same_as_whole_tree(page);
        // The comparisons do not stop the test by themselves; without this check one fault could
        // be reported for thousands of pages.
        if (HasFailure())
            break;
    }
}

} // namespace
