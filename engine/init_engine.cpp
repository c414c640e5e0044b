#include "init_engine.h"

#include "http.h"

#include <libxml/parser.h>

void init_engine()
{
    init_http_globals();
    xmlInitParser();
}
