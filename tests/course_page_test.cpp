#include "course_fixture.h"

#include "engine/course_page.h"
#include "engine/errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A page with the given head content and body content.
std::string page(const std::string& head, const std::string& body)
{
    return "<!DOCTYPE html><html><head>" + head + "</head><body>" + body + "</body></html>";
}

// A marking block: the outer div with the given class attribute around an
// inner div holding the given scripts.
std::string block(const std::string& class_value, const std::string& inner)
{
    return "<div class=\"" + class_value + "\"><div>" + inner + "</div></div>";
}

const std::string k_title = "<title>课程</title>";
const std::string k_two_scripts = "<script src=\"/one.js\"></script><script src=\"/two.js\"></script>";

struct page_case {
    const char* name;
    std::string page;
    std::string want_script;
    std::string want_title;
};

TEST(read_course_page, finds_the_script_address_and_the_title)
{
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
        course_page found;
        ASSERT_NO_THROW(found = read_course_page(bytes));
        EXPECT_EQ(found.script_address, want_script);
        EXPECT_EQ(found.title, want_title);
    }
}

TEST(read_course_page, fails_without_an_exact_block_a_second_script_or_a_title)
{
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
        EXPECT_THROW(read_course_page(bytes), read_error);
    }
}

} // namespace
