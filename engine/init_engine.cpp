/*
 * Sets up the HTTP client's globals, then libxml2's parser, in one call.
 */
#include "engine/init_engine.h"

#include "engine/net/http.h"

#include <libxml/parser.h>

void init_engine()
{
    init_http_globals();
    xmlInitParser();
}
