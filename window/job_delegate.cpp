// SPDX-License-Identifier: MIT
#include "job_delegate.h"

#include "job_list.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace {

constexpr int k_margin = 4;
constexpr int k_bar_height = 6;

// The width of `tracks` of `track_count` in a bar `width` wide.
int width_of(qulonglong tracks, qulonglong track_count, int width)
{
    if (track_count == 0)
        return 0;
    return static_cast<int>(std::min(tracks, track_count) * static_cast<qulonglong>(width) / track_count);
}

// The row's bar: the tracks in their files solid, the tracks failed after
// them hatched, the rest a faint groove. Drawn in the row's own text colour
// (or the highlight where the row is not selected), never the style's
// progress bar, whose highlight vanishes on a selected row in dark themes.
void draw_bar(QPainter& painter, const QRect& bar, const QPalette& palette, bool selected, const QModelIndex& index)
{
    const QColor ink = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    const QColor fill = selected ? ink : palette.color(QPalette::Highlight);
    QColor groove = ink;
    groove.setAlphaF(0.2f);
    const qulonglong track_count = index.data(job_list::track_count_role).toULongLong();
    const qulonglong saved = index.data(job_list::saved_role).toULongLong();
    const qulonglong failed = index.data(job_list::failed_role).toULongLong();
    const int saved_width = width_of(saved, track_count, bar.width());
    const int failed_width = width_of(saved + failed, track_count, bar.width()) - saved_width;

    painter.save();
    painter.fillRect(bar, groove);
    painter.fillRect(QRect(bar.left(), bar.top(), saved_width, bar.height()), fill);
    // Hatched, so failures stand apart from the saved tracks in any palette.
    const QRect failed_part(bar.left() + saved_width, bar.top(), failed_width, bar.height());
    painter.fillRect(failed_part, ink);
    const QColor stripes = palette.color(selected ? QPalette::Highlight : QPalette::Base);
    painter.fillRect(failed_part, QBrush(stripes, Qt::BDiagPattern));
    painter.restore();
}

} // namespace

void job_delegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &item, painter, widget);

    painter->save();
    if (index.data(job_list::flash_role).toBool())
        painter->fillRect(option.rect, option.palette.color(QPalette::Highlight).lighter(160));
    const bool selected = option.state & QStyle::State_Selected;
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));

    const QRect area = option.rect.adjusted(k_margin, k_margin, -k_margin, -k_margin);
    const QFontMetrics metrics(option.font);
    const int line = metrics.lineSpacing();

    QFont title_font = option.font;
    title_font.setBold(true);
    painter->setFont(title_font);
    const QRect title_rect(area.left(), area.top(), area.width(), line);
    painter->drawText(title_rect, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(title_font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                          area.width()));

    painter->setFont(option.font);
    const QRect status_rect(area.left(), title_rect.bottom() + 1, area.width(), line);
    // How fast it goes, at the right; the status gives way to it.
    const QString speed = index.data(job_list::speed_text_role).toString();
    const int speed_width = speed.isEmpty() ? 0 : std::min(metrics.horizontalAdvance(speed), area.width() / 2);
    painter->drawText(status_rect, Qt::AlignRight | Qt::AlignVCenter,
                      metrics.elidedText(speed, Qt::ElideRight, speed_width));
    const int status_width = area.width() - (speed_width == 0 ? 0 : speed_width + metrics.horizontalAdvance(QLatin1Char(' ')) * 2);
    painter->drawText(status_rect, Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(index.data(job_list::status_role).toString(), Qt::ElideRight, status_width));
    painter->restore();

    const auto state = static_cast<job_state>(index.data(job_list::state_role).toInt());
    if (state == job_state::failed)
        return;
    const QRect bar(area.left(), status_rect.bottom() + 2, area.width(), k_bar_height);
    draw_bar(*painter, bar, option.palette, selected, index);
}

// With a line spacing of 15 this gives 8 + 30 + 2 + 6 = 46 pixels. Inside the margins paint then
// has 38, and its bar takes pixels 31 to 36. The width is 0 because paint shortens both texts to
// whatever width it gets.
QSize job_delegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    const int line = QFontMetrics(option.font).lineSpacing();
    return {0, 2 * k_margin + 2 * line + 2 + k_bar_height};
}
