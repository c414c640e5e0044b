#include "course_fixture.h"
#include "loopback_server.h"

#include "engine/get_url_js.h"

#include <gtest/gtest.h>

namespace {

TEST(download_run, saves_every_track_under_the_page_title)
{
    temporary_working_dir working_dir;
    loopback_server server;
    server.answer("/course/1", make_course_page("中文课程", server.address("/js/list.js")));
    server.answer("/js/list.js", make_track_script({{"'第一课'", server.address("/a/lesson01.m4a")},
                                                    {"'second'", server.address("/a/b c/二.m4a")}}));
    server.answer("/a/LESSON01.mp3", "one");
    server.answer("/a/b c/二.mp3", "two");

    auto course = std::make_shared<get_url_js>(server.address("/course/1"));
    EXPECT_EQ(course->num_music, 2u);
    course->run();
    EXPECT_EQ(read_file_bytes(working_dir.path() / "中文课程" / "第一课.mp3"), "one");
    EXPECT_EQ(read_file_bytes(working_dir.path() / "中文课程" / "second.mp3"), "two");
    EXPECT_TRUE(course->failures().empty());
    std::weak_ptr<get_url_js> released = course;
    course.reset();
    EXPECT_TRUE(wait_for([&] { return released.expired(); }));
}

} // namespace
