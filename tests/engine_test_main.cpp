#include "engine/http.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

int main(int argc, char** argv)
{
    init_http_globals();
    xmlInitParser();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
