#pragma once

#include <QString>

// `text` with every control character and line or paragraph separator written
// as a visible escape (\0, \t, \n, \r, \x1b, \u2028, ...), so that a title
// holding one shows whole on one line, and a screen reader, which may stop at
// a NUL, reads all of it. Names on disk never hold a backslash, so the escapes
// cannot be mistaken for the name's own characters.
QString make_visible_text(const QString& text);
