// SPDX-License-Identifier: MIT
#include "failure_details.h"

#include "job_list.h"
#include "status_texts.h"
#include "visible_text.h"

#include "engine/course/track.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStringList>
#include <QVBoxLayout>

namespace {

// A line of the dialog that can be selected and copied, a long folder wrapped.
QLabel* make_line(const QString& text, QWidget* parent)
{
    auto* line = new QLabel(text, parent);
    line->setWordWrap(true);
    line->setTextFormat(Qt::PlainText);
    line->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return line;
}

QString failed_track_lines(const job_row& row)
{
    QStringList lines;
    for (const track_failure& failure : row.failures)
        lines << QString::fromStdString(make_failed_track_line(failure));
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QDialog* make_failure_details(const job_row& row, QWidget* parent)
{
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(make_visible_text(row.title));
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(make_line(job_list::status_text(row), dialog));
    layout->addWidget(make_line(row.nothing_saved ? make_nothing_saved_line_text() : make_folder_text(row.folder), dialog));

    auto* list = new QPlainTextEdit(failed_track_lines(row), dialog);
    list->setReadOnly(true);
    list->setLineWrapMode(QPlainTextEdit::NoWrap);
    list->setAccessibleName(QStringLiteral("失败的曲目"));
    layout->addWidget(list, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return dialog;
}
