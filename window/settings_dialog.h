// SPDX-License-Identifier: MIT
#pragma once

#include "fetch_settings.h"

#include <QDialog>

class QLineEdit;
class QPushButton;
class QSpinBox;

// The window's 设置… dialog: the cookies file a course behind a login needs
// (its path shown, chosen with a file dialog, or cleared), the rate limit and
// the tracks at once. It changes nothing itself: whoever opens it takes
// `chosen` once it is accepted (确定). GUI thread only.
class settings_dialog : public QDialog {
    Q_OBJECT

public:
    // Shows `shown` until the user changes it.
    settings_dialog(const fetch_settings& shown, QWidget* parent);

    // What the dialog's fields say now.
    fetch_settings chosen() const;

    QLineEdit* cookie_file_field() const { return cookie_file_field_; }
    QPushButton* choose_cookie_file_button() const { return choose_cookie_file_button_; }
    QPushButton* clear_cookie_file_button() const { return clear_cookie_file_button_; }
    // KiB/s; 0 (shown as 不限速) for no limit.
    QSpinBox* rate_box() const { return rate_box_; }
    QSpinBox* tracks_at_once_box() const { return tracks_at_once_box_; }

public slots:
    // Asks for the cookies file with the desktop's file dialog.
    void choose_cookie_file();
    // `file` becomes the cookies file shown; an empty one means none.
    void use_cookie_file(const QString& file);
    void clear_cookie_file();

private:
    void lay_out();
    void describe_for_screen_readers();

    // As chosen; the field shows it with any control character escaped.
    QString cookie_file_;
    QLineEdit* cookie_file_field_;
    QPushButton* choose_cookie_file_button_;
    QPushButton* clear_cookie_file_button_;
    QSpinBox* rate_box_;
    QSpinBox* tracks_at_once_box_;
};
