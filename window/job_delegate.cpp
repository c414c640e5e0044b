/*
 * Paints a job's row from top to bottom: the style's item panel, a highlight if the row is
 * flashing, two lines of text and a progress bar. The texts, counts and state come through the
 * model's roles, so a change the model announces is picked up at the next paint. sizeHint adds up
 * the same margins, lines and bar that paint lays out, so the two have to change together.
 */
#include "job_delegate.h"

#include "job_list.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>

#include <algorithm>

namespace {

constexpr int k_margin = 4;
constexpr int k_bar_height = 6;

} // namespace

void job_delegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // Just the panel: drawing the whole item would also put the display text there, under the two
    // lines drawn below.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &item, painter, widget);

    painter->save();
    // Filled after the panel and before the texts, so it covers a selection's background but not
    // the words.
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
    painter->drawText(status_rect, Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(index.data(job_list::status_role).toString(), Qt::ElideRight, area.width()));
    // Drops the pen and font set above before the style draws the bar with the same painter.
    painter->restore();

    const auto state = static_cast<job_state>(index.data(job_list::state_role).toInt());
    if (state == job_state::failed)
        return;
    const qulonglong track_count = index.data(job_list::track_count_role).toULongLong();
    const qulonglong ended = index.data(job_list::ended_role).toULongLong();
    QStyleOptionProgressBar bar;
    bar.rect = QRect(area.left(), status_rect.bottom() + 2, area.width(), k_bar_height);
    bar.state = option.state | QStyle::State_Horizontal;
    bar.palette = option.palette;
    bar.minimum = 0;
    // A course without tracks is complete at once; one still being read has
    // nothing to show yet.
    bar.maximum = track_count == 0 ? 1 : static_cast<int>(track_count);
    if (state == job_state::reading)
        bar.progress = 0;
    else
        bar.progress = track_count == 0 ? 1 : static_cast<int>(std::min(ended, track_count));
    bar.textVisible = false;
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
}

// With a line spacing of 15 this gives 8 + 30 + 2 + 6 = 46 pixels. Inside the margins paint then
// has 38, and its bar takes pixels 31 to 36. The width is 0 because paint shortens both texts to
// whatever width it gets.
QSize job_delegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    const int line = QFontMetrics(option.font).lineSpacing();
    return {0, 2 * k_margin + 2 * line + 2 + k_bar_height};
}
