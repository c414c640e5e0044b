// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The engine's visible form of a text (control characters as escapes) for a
// widget: see engine/visible_text.h.
QString make_visible_text(const QString& text);
