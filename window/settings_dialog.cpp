// SPDX-License-Identifier: MIT
#include "settings_dialog.h"

#include "visible_text.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Builds a modest form over three settings and hands them back as one value. The constructor sets
// the ranges, fills the fields, connects the buttons and then lays everything out. The spin boxes
// hold their own numbers, while the cookies path is kept in a member beside its field, and
// use_cookie_file is the one place that changes both. OK and Cancel only close the dialog; the
// caller reads the result through chosen.
constexpr int k_rate_step_kib = 100;
// Room for a path under the home folder to show whole.
constexpr int k_cookie_file_chars = 40;

} // namespace

settings_dialog::settings_dialog(const fetch_settings& shown, QWidget* parent)
    : QDialog(parent),
      cookie_file_field_(new QLineEdit(this)),
      choose_cookie_file_button_(new QPushButton(QStringLiteral("选择…"), this)),
      clear_cookie_file_button_(new QPushButton(QStringLiteral("清除"), this)),
      rate_box_(new QSpinBox(this)),
      tracks_at_once_box_(new QSpinBox(this))
{
    setWindowTitle(QStringLiteral("设置"));
    // The path is shown, not typed: a file is chosen with the file dialog.
    cookie_file_field_->setReadOnly(true);
    cookie_file_field_->setPlaceholderText(QStringLiteral("未选择"));
    // Forty times the width of a zero: with digits 8 pixels wide the field is at least 320 pixels
    // wide.
    cookie_file_field_->setMinimumWidth(QFontMetrics(cookie_file_field_->font()).horizontalAdvance(QLatin1Char('0'))
                                        * k_cookie_file_chars);
    // The ranges come before the values, since a spin box clamps what it is given: under Qt's
    // default top of 99, a rate of 500 would become 99.
    rate_box_->setRange(0, k_most_kib_per_second);
    rate_box_->setSingleStep(k_rate_step_kib);
    rate_box_->setSuffix(QStringLiteral(" KiB/s"));
    // Qt shows this text in place of the number at the minimum, so it means no limit only while
    // the range starts at 0.
    rate_box_->setSpecialValueText(QStringLiteral("不限速"));
    tracks_at_once_box_->setRange(1, k_most_tracks_at_once);
    const fetch_settings in_range = within_ranges(shown);
    // Called even for an empty path, as it also sets whether the clear button is enabled.
    use_cookie_file(in_range.cookie_file);
    rate_box_->setValue(in_range.kib_per_second);
    tracks_at_once_box_->setValue(in_range.tracks_at_once);
    connect(choose_cookie_file_button_, &QPushButton::clicked, this, &settings_dialog::choose_cookie_file);
    connect(clear_cookie_file_button_, &QPushButton::clicked, this, &settings_dialog::clear_cookie_file);
    lay_out();
    describe_for_screen_readers();
}

void settings_dialog::lay_out()
{
    // Made without a parent: adding it to the form, and the form to the outer layout, hands over
    // ownership.
    auto* cookie_row = new QHBoxLayout;
    cookie_row->addWidget(cookie_file_field_, 1);
    cookie_row->addWidget(choose_cookie_file_button_);
    cookie_row->addWidget(clear_cookie_file_button_);
    auto* cookie_note = new QLabel(QStringLiteral("需要登录的课程：在浏览器中登录后，用浏览器扩展导出该网站的Cookie"
                                                  "（Netscape格式的cookies.txt），再在这里选择它。只记住文件的位置。"),
                                   this);
    cookie_note->setWordWrap(true);

    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("Cookie文件"), cookie_row);
    // The empty label keeps the note in the column of the fields, under the path it explains.
    fields->addRow(QString(), cookie_note);
    fields->addRow(QStringLiteral("下载限速"), rate_box_);
    fields->addRow(QStringLiteral("同时下载的曲目数"), tracks_at_once_box_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addStretch(1);
    layout->addWidget(buttons);
}

void settings_dialog::describe_for_screen_readers()
{
    // A row holding a layout gets no buddy label from QFormLayout, so the field would have no name
    // of its own. The names set here repeat the row labels in lay_out and should change with them.
    cookie_file_field_->setAccessibleName(QStringLiteral("Cookie文件"));
    cookie_file_field_->setAccessibleDescription(QStringLiteral("下载课程时随请求发送其中的Cookie，用于需要登录的课程"));
    choose_cookie_file_button_->setAccessibleDescription(QStringLiteral("选择从浏览器导出的Cookie文件"));
    clear_cookie_file_button_->setAccessibleDescription(QStringLiteral("不再使用Cookie文件"));
    rate_box_->setAccessibleName(QStringLiteral("下载限速"));
    rate_box_->setAccessibleDescription(QStringLiteral("每门课程所有曲目合计每秒最多接收的数据量，0为不限速"));
    tracks_at_once_box_->setAccessibleName(QStringLiteral("同时下载的曲目数"));
    tracks_at_once_box_->setAccessibleDescription(QStringLiteral("每门课程最多同时下载几个曲目，越少对网站越客气"));
}

fetch_settings settings_dialog::chosen() const
{
    // The path comes from the member, not the field, whose text is escaped for display and may not
    // name the file. The order is that of the members of fetch_settings.
    return {cookie_file_, rate_box_->value(), tracks_at_once_box_->value()};
}

void settings_dialog::choose_cookie_file()
{
    // Opens in the folder of the present file, or in the home folder when there is none.
    const QString chosen_file = QFileDialog::getOpenFileName(
        this, QStringLiteral("选择Cookie文件"), cookie_file_.isEmpty() ? QDir::homePath() : QFileInfo(cookie_file_).path(),
        QStringLiteral("Cookie文件 (*.txt);;所有文件 (*)"));
    // Cancelling gives an empty name, which must not clear the file chosen earlier.
    if (!chosen_file.isEmpty())
        use_cookie_file(chosen_file);
}

void settings_dialog::use_cookie_file(const QString& file)
{
    cookie_file_ = file;
    cookie_file_field_->setText(make_visible_text(file));
    cookie_file_field_->setToolTip(make_visible_text(file));
    clear_cookie_file_button_->setEnabled(!file.isEmpty());
}

void settings_dialog::clear_cookie_file()
{
    // Goes through use_cookie_file so that the field, its tooltip and the clear button follow; the
    // button then disables itself.
    use_cookie_file(QString());
}
