// SPDX-License-Identifier: MIT
#include "job_list_accessible.h"

#include "job_list.h"

#include <QItemSelectionModel>
#include <QListView>
#include <QWidget>
#include <QWindow>

job_row_accessible::job_row_accessible(QListView* view, int id) : view_(view), id_(id)
{
    announced_name_ = text(QAccessible::Name);
    announced_value_ = currentValue();
}

QModelIndex job_row_accessible::index() const
{
    const auto* jobs = view_ ? qobject_cast<const job_list*>(view_->model()) : nullptr;
    return jobs ? jobs->index_of(id_) : QModelIndex();
}

bool job_row_accessible::isValid() const
{
    return index().isValid();
}

QWindow* job_row_accessible::window() const
{
    return view_ ? view_->window()->windowHandle() : nullptr;
}

QAccessibleInterface* job_row_accessible::parent() const
{
    return view_ ? QAccessible::queryAccessibleInterface(view_) : nullptr;
}

QString job_row_accessible::text(QAccessible::Text kind) const
{
    const QModelIndex row = index();
    if (!row.isValid())
        return {};
    switch (kind) {
    case QAccessible::Name:
        return row.data(Qt::AccessibleTextRole).toString();
    case QAccessible::Description:
        return row.data(Qt::AccessibleDescriptionRole).toString();
    case QAccessible::Value: {
        const qulonglong tracks = row.data(job_list::track_count_role).toULongLong();
        return tracks == 0 ? QString() : QStringLiteral("%1/%2").arg(currentValue().toULongLong()).arg(tracks);
    }
    default:
        return {};
    }
}

QRect job_row_accessible::rect() const
{
    const QModelIndex row = index();
    if (!row.isValid())
        return {};
    const QRect area = view_->visualRect(row);
    return QRect(view_->viewport()->mapToGlobal(area.topLeft()), area.size());
}

QAccessible::State job_row_accessible::state() const
{
    QAccessible::State state;
    const QModelIndex row = index();
    if (!row.isValid()) {
        state.invalid = true;
        return state;
    }
    state.selectable = true;
    state.focusable = true;
    state.readOnly = true;
    state.selected = view_->selectionModel()->isSelected(row);
    state.focused = view_->hasFocus() && view_->currentIndex() == row;
    state.invisible = !view_->viewport()->rect().intersects(view_->visualRect(row));
    return state;
}

void* job_row_accessible::interface_cast(QAccessible::InterfaceType type)
{
    return type == QAccessible::ValueInterface ? static_cast<QAccessibleValueInterface*>(this) : nullptr;
}

QVariant job_row_accessible::currentValue() const
{
    const QModelIndex row = index();
    if (!row.isValid())
        return 0;
    // A course being read has ended no track yet, whatever a retry left behind.
    const auto state = static_cast<job_state>(row.data(job_list::state_role).toInt());
    return state == job_state::reading ? 0 : row.data(job_list::ended_role).toULongLong();
}

QVariant job_row_accessible::maximumValue() const
{
    const QModelIndex row = index();
    return row.isValid() ? row.data(job_list::track_count_role).toULongLong() : 0;
}

void job_row_accessible::announce_changes()
{
    if (!isValid())
        return;
    const QString name = text(QAccessible::Name);
    if (name != announced_name_) {
        announced_name_ = name;
        QAccessibleEvent changed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
    const QVariant value = currentValue();
    if (value != announced_value_) {
        announced_value_ = value;
        QAccessibleValueChangeEvent changed(this, value);
        QAccessible::updateAccessibility(&changed);
    }
}

job_list_accessible::job_list_accessible(QListView* view)
    : QAccessibleWidget(view, QAccessible::List), model_watch_(std::make_unique<QObject>())
{
    if (const job_list* model = jobs())
        QObject::connect(model, &job_list::rowsAboutToBeRemoved, model_watch_.get(),
                         [this](const QModelIndex&, int first, int last) { forget_rows(first, last); });
}

job_list_accessible::~job_list_accessible()
{
    for (const auto& [id, accessible_id] : rows_)
        QAccessible::deleteAccessibleInterface(accessible_id);
}

QListView* job_list_accessible::view() const
{
    return static_cast<QListView*>(widget());
}

const job_list* job_list_accessible::jobs() const
{
    return qobject_cast<const job_list*>(view()->model());
}

int job_list_accessible::childCount() const
{
    return jobs() ? jobs()->rowCount() : 0;
}

QAccessibleInterface* job_list_accessible::child(int index) const
{
    if (index < 0 || index >= childCount())
        return nullptr;
    return row_of(jobs()->row_at(jobs()->index(index)).id);
}

int job_list_accessible::indexOfChild(const QAccessibleInterface* child) const
{
    const auto* row = dynamic_cast<const job_row_accessible*>(child);
    return row && row->isValid() ? row->index().row() : -1;
}

QAccessibleInterface* job_list_accessible::childAt(int x, int y) const
{
    const QModelIndex row = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
    return row.isValid() ? child(row.row()) : nullptr;
}

QAccessibleInterface* job_list_accessible::focusChild() const
{
    const QModelIndex current = view()->currentIndex();
    return view()->hasFocus() && current.isValid() ? child(current.row()) : nullptr;
}

job_row_accessible* job_list_accessible::row_of(int id) const
{
    if (const auto known = rows_.find(id); known != rows_.end())
        return static_cast<job_row_accessible*>(QAccessible::accessibleInterface(known->second));
    auto* row = new job_row_accessible(view(), id);
    rows_[id] = QAccessible::registerAccessibleInterface(row);
    return row;
}

void job_list_accessible::forget_rows(int first, int last)
{
    for (int i = first; i <= last; ++i) {
        const auto known = rows_.find(jobs()->row_at(jobs()->index(i)).id);
        if (known == rows_.end())
            continue;
        QAccessible::deleteAccessibleInterface(known->second);
        rows_.erase(known);
    }
}

void announce_row_changes(QListView* view, int first, int last)
{
    if (!QAccessible::isActive())
        return;
    auto* list = dynamic_cast<job_list_accessible*>(QAccessible::queryAccessibleInterface(view));
    if (!list)
        return;
    for (int i = first; i <= last && i < list->childCount(); ++i)
        static_cast<job_row_accessible*>(list->child(i))->announce_changes();
}
