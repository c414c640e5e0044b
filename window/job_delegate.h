// SPDX-License-Identifier: MIT
#pragma once

#include <QStyledItemDelegate>

// Draws a row of the job list: the course title, under it the job's status
// (and, while it downloads, how fast at the right), and under that a thin bar
// of the tracks saved, the failed ones apart.
class job_delegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
