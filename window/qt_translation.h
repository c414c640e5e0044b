// SPDX-License-Identifier: MIT
#pragma once

class QCoreApplication;

// Makes Qt's own texts (standard buttons, dialogs) Chinese, as every text of
// the program's own is, whatever the locale: installs Qt's zh_CN translation
// (Debian's qt6-translations-l10n) into `application`. Returns false, leaving
// Qt's English, where that translation is not installed.
bool install_qt_translation(QCoreApplication& application);
