// SPDX-License-Identifier: MIT
#include "visible_text.h"

#include "engine/visible_text.h"

// Round-trips widget text through the engine's escaping as UTF-8.
QString make_visible_text(const QString& text)
{
    // The std::string argument picks the engine's overload, so no recursion.
    return QString::fromStdString(make_visible_text(text.toStdString()));
}
